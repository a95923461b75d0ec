/*
 * Runs a periodic check on a detached thread, which borrows the manager for one check at a time
 * and ends at the first tick that finds it gone or stopping.
 */
#include "vistel/windows/ticker.h"

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "platform/stack_trace.h"

namespace vistel {

void startTicker(const std::shared_ptr<WindowManager::State>& m, std::string name,
                 std::chrono::milliseconds interval,
                 std::function<void(const std::shared_ptr<WindowManager::State>&)> check) {
  // Weak: a watcher must not keep a finished manager alive.
  std::weak_ptr<WindowManager::State> weak = m;
  // With an interval of 0, next would not advance and the loop would run without a pause.
  interval = std::max(interval, std::chrono::milliseconds(1));
  std::thread([weak, name = std::move(name), interval, check = std::move(check)] {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now() + interval;
    for (;;) {
      std::this_thread::sleep_until(next);
      auto manager = weak.lock();
      if (!manager || manager->stopping.load()) return;
      try {
        check(manager);
      } catch (const std::exception& e) {
        base::logf("[Window] {} 检查失败: {}\n{}", name, e.what(), platform::currentStackTrace());
      }
      manager.reset();
      next += interval;
      // Missed ticks collapse into one check now.
      if (const auto now = Clock::now(); next < now) next = now;
    }
  }).detach();
}

}  // namespace vistel

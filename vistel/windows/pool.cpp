// The pool of hidden placeholder windows: Preload and the pool watcher.
#include "vistel/windows/pool.h"

#include <chrono>
#include <thread>
#include <unordered_set>

#include "base/log.h"
#include "vistel/windows/placeholder_name.h"
#include "vistel/windows/ticker.h"
#include "vistel/windows/window_close.h"
#include "vistel/windows/window_thread.h"

namespace vistel {
namespace {

using ManagerRef = std::shared_ptr<WindowManager::State>;
using Clock = std::chrono::steady_clock;

// "[a b c]", as lists of names appear in the log.
std::string listText(const std::vector<std::string>& names) {
  std::string text = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ' ';
    text += names[i];
  }
  return text + "]";
}

// How many items of names (duplicates counted each time) a pooled or registered window
// carries as its placeholder. Names only being created do not count. Registry lock held.
int64_t countPresentLocked(WindowManager::State& m, const std::vector<std::string>& names) {
  std::unordered_set<std::string> present;
  for (const auto& r : m.pool) present.insert(r->Placeholder);
  for (const auto& [key, r] : m.windows) present.insert(r->Placeholder);
  int64_t count = 0;
  for (const auto& n : names) count += present.contains(n) ? 1 : 0;
  return count;
}

int64_t countPresent(WindowManager::State& m, const std::vector<std::string>& names) {
  std::lock_guard lock(m.mu);
  return countPresentLocked(m, names);
}

// Waits until every name is present or the wait is over; never an error.
void waitForPlaceholders(WindowManager::State& m, const std::vector<std::string>& names) {
  const auto n = static_cast<int64_t>(names.size());
  const auto until = Clock::now() + m.timing.preloadWait;
  while (Clock::now() < until) {
    const int64_t present = countPresent(m, names);
    // Duplicates count once per item, so [a, a] reaches 2 of 2 with a single window and the wait
    // can end.
    if (present >= n) {
      base::logf("[Window] Preload 就绪 placeholder={}/{}", present, n);
      return;
    }
    // No lock is held while sleeping; countPresent takes it only for the count, so other threads
    // can change the registry between looks.
    std::this_thread::sleep_for(m.timing.preloadPoll);
  }
  base::logf("[Window] Preload 等待超时 placeholder={}/{}（继续返回，show 命令可能失败）",
             countPresent(m, names), n);
}

}  // namespace

std::vector<std::string> reserveMissingPlaceholdersLocked(WindowManager::State& m,
                                                          const std::vector<std::string>& names) {
  std::unordered_set<std::string> present(m.creating.begin(), m.creating.end());
  for (const auto& r : m.pool) present.insert(r->Placeholder);
  for (const auto& [key, r] : m.windows) present.insert(r->Placeholder);
  std::vector<std::string> reserved;
  for (const auto& name : names) {
    // The insert both tests and marks the name, so a repeat in names is reserved once. With a in
    // creating and b in the pool, names [a, b, c, c] reserve only c.
    if (!present.insert(name).second) continue;
    // Marked under the same lock as the check, so Preload and the pool watcher cannot both reserve
    // one name. The caller must then start a window for it.
    m.creating.insert(name);
    reserved.push_back(name);
  }
  return reserved;
}

void createIdleWindow(const ManagerRef& m, const std::string& name) {
  auto r = std::make_shared<WindowInfo>();
  // No other thread has the record yet, so its identity fields can be set without the registry
  // lock.
  r->WindowID = r->Serial = r->Placeholder = name;
  startWindowThread(m, r, /*idle=*/true);
}

void WindowManager::Preload(std::vector<std::string> names) {
  const auto& m = state_;
  const std::unordered_set<std::string> wanted(names.begin(), names.end());
  std::vector<WindowRef> dropped;
  std::vector<std::string> reserved;
  int64_t present = 0;
  size_t poolSize = 0;
  {
    std::lock_guard lock(m->mu);
    // An empty list makes this 0, so checkAndRefillPool does nothing, and the loop below then
    // drops the whole pool.
    m->poolTarget = static_cast<int64_t>(names.size());
    std::unordered_set<std::string> claimed;
    std::deque<WindowRef> kept;
    for (const auto& r : m->pool) {
      // For pool [a, b, a] and names [a, c] the first a is kept; b is unwanted and the second a is
      // a duplicate, so both are dropped.
      if (wanted.contains(r->Placeholder) && claimed.insert(r->Placeholder).second) {
        kept.push_back(r);
      } else {
        dropped.push_back(r);
      }
    }
    m->pool = std::move(kept);
    reserved = reserveMissingPlaceholdersLocked(*m, names);
    // Names in creating are left out, so a call that reserves nothing because its names are
    // already being created still waits for them below.
    present = countPresentLocked(*m, names);
    poolSize = m->pool.size();
  }
  base::logf("[Window] Preload target={} 当前池={} 新增={} 缩减={}", names.size(), poolSize,
             reserved.size(), dropped.size());
  // The dropped windows left the pool under the lock, so nothing can take one from it while it
  // quits.
  for (const auto& r : dropped) fireQuit(r);
  for (const auto& name : reserved) createIdleWindow(m, name);
  if (present < static_cast<int64_t>(names.size())) waitForPlaceholders(*m, names);
}

void checkAndRefillPool(const ManagerRef& m) {
  std::vector<std::string> reserved;
  {
    std::lock_guard lock(m->mu);
    if (m->poolTarget <= 0) return;
    std::vector<std::string> generated;
    // With target 3 and windows carrying __idle_1__ and __idle_3__, whether pooled or registered,
    // only __idle_2__ is reserved, unless it is already being created.
    for (int64_t i = 1; i <= m->poolTarget; ++i) generated.push_back(generatedPlaceholderName(i));
    reserved = reserveMissingPlaceholdersLocked(*m, generated);
  }
  if (reserved.empty()) return;
  base::logf("[Window] PoolWatcher: 检测到 {} 个 placeholder 缺失，重建 {}", reserved.size(),
             listText(reserved));
  for (const auto& name : reserved) createIdleWindow(m, name);
}

void WindowManager::StartPoolWatcher() {
  startTicker(state_, "PoolWatcher", state_->timing.poolWatch, checkAndRefillPool);
  base::logf("[Window] PoolWatcher 已启动（每 2 秒检查池状态）");
}

}  // namespace vistel

/*
 * Waits for the launcher by polling, once for its absence and once for its verdict. Before the
 * executable is replaced, its mutex is tried until it comes free; after the start, the result file
 * is reread until it holds a final status for the wanted version. Both use a steady clock, so a
 * change of system time moves no deadline.
 */
#include "updater/isolated/launcher_wait.h"

#include <thread>

#include "updater/coordination/single_instance.h"
#include "updater/coordination/update_result.h"
#include "updater/launcher/identity.h"

namespace updater::isolated {
namespace {

using Clock = std::chrono::steady_clock;

// The result's decision for version, or nothing while there is none yet.
std::optional<bool> finalResult(const std::string& root, const std::string& version) {
  const auto read = ReadUpdateResult(root);
  if (!read || !*read || (*read)->NewVer != version) return std::nullopt;
  if ((*read)->Status == "success") return true;
  if ((*read)->Status == "failed") return false;
  return std::nullopt;
}

}  // namespace

base::Result<void> waitLauncherExit(const std::string& root, std::chrono::milliseconds limit,
                                    std::chrono::milliseconds pause) {
  const auto deadline = Clock::now() + limit;
  const std::string identity = launcherIdentity(root);
  for (;;) {
    // Tried before the clock is looked at, so even a limit of 0 makes one attempt.
    auto guard = AcquireSingleInstance(identity);
    if (guard) return {};  // released at once: we only test that no launcher runs
    if (!IsAlreadyRunning(guard.error()) || Clock::now() >= deadline) {
      return std::unexpected(guard.error());
    }
    std::this_thread::sleep_for(pause);
  }
}

std::optional<bool> waitLauncherResult(const std::string& root, const std::string& version,
                                       std::chrono::milliseconds limit,
                                       std::chrono::milliseconds poll) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (const auto decided = finalResult(root, version)) return decided;
    // Checked after the read, so the last look comes at or after the deadline: limit 1500 ms and
    // poll 1000 ms read at about 0, 1000 and 2000 ms.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace updater::isolated

/*
 * Waits for a given process to exit before an update goes on. awaitParentExit first compares the
 * process's program path with the installation directory. One inside goes to
 * ensureParentProcessExit with both time limits; one outside is only waited for during the
 * graceful limit, and if it still runs then, the result is an error.
 */
#include "updater/procs/parent_process.h"

#include <fmt/format.h>

#include <filesystem>
#include <limits>

#include "base/utf8_path.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// The folder as the system reports program paths: links resolved where it exists.
std::string resolvedDir(const std::string& dir) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(base::utf8ToPath(dir), ec);
  return ec ? dir : base::pathToUtf8(resolved);
}

// True when the process runs a program inside dir, or has already gone.
bool runsFromInstallation(int pid, const std::string& dir) {
  const auto path = queryProcessPath(pid);
  // A live process whose path can't be read counts as outside, so awaitParentExit waits for it
  // without going on to the forced limit.
  return path ? isPathInsideDir(*path, resolvedDir(dir)) : !processAlive(pid);
}

}  // namespace

std::optional<int> parentProcessId(int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<int>::max()) return std::nullopt;
  return int(pid);
}

bool parentProcessGone(int64_t pid) {
  if (pid <= 0) return false;
  const auto id = parentProcessId(pid);
  // A pid too large for int can't name a process here, so it counts as gone, while zero or less
  // counts as not gone.
  return !id || !processAlive(*id);
}

base::Result<void> awaitParentExit(int64_t pid, const std::string& installDir,
                                   std::chrono::milliseconds graceful,
                                   std::chrono::milliseconds forced, updateLogger& log,
                                   const ProcessWaits& waits) {
  const auto id = parentProcessId(pid);
  if (!id) return {};
  if (!runsFromInstallation(*id, installDir)) {
    if (waitForProcessExit(*id, graceful, waits)) return {};
    return base::fail(fmt::format(
        "旧版主程序不在安装目录内，未强制终止 / Service process is outside the installation; not "
        "terminated: PID={}",
        pid));
  }
  return ensureParentProcessExit(*id, graceful, forced, log, waits);
}

}  // namespace updater

/*
 * Finds, watches and ends processes, which it recognises by the path of the program they run.
 * findInstallProcesses lists the ones running from a folder, and both stopInstallProcesses and
 * releaseApplicationRunning work from that list. Forced ending goes through
 * terminateInstallProcess, which kills and then polls until the process has gone;
 * ensureParentProcessExit puts a grace period before it. Nothing is kept between calls: clock,
 * poll interval and deadlines come in with ProcessWaits.
 */
#include "updater/procs/processes.h"

#include <filesystem>

#include "base/text_case.h"
#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/executable_format.h"
#include "platform/path_identity.h"
#include "platform/process.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// What a path inside dir begins with, in the form paths are compared: the folder's identity
// followed by one separator.
std::optional<std::string> insidePrefix(const std::string& dir) {
  auto prefix = platform::pathIdentity(dir);
  if (!prefix) return std::nullopt;
  // A trailing separator is taken off before one is added, so a root folder does not end up with
  // two. The closing separator is what makes the prefix test sound: "/opt/app/" matches
  // "/opt/app/bin/x" but neither "/opt/app2/x" nor "/opt/app" itself.
  if (!prefix->empty() && prefix->back() == fs::path::preferred_separator) prefix->pop_back();
  prefix->push_back(fs::path::preferred_separator);
  return prefix;
}

// A path whose identity cannot be determined counts as outside. The prefix must come from
// insidePrefix, so that both sides are in the same form.
bool insideBy(const std::string& path, const std::string& prefix) {
  const auto identity = platform::pathIdentity(path);
  return identity && identity->starts_with(prefix);
}

std::string lastElement(const std::string& path) {
  return base::pathToUtf8(base::utf8ToPath(path).filename());
}

}  // namespace

bool processAlive(int pid) {
  return platform::processExists(pid);
}

bool waitForProcessExit(int pid, std::chrono::milliseconds timeout, const ProcessWaits& waits) {
  const auto deadline = waits.clock->now() + timeout;
  while (processAlive(pid)) {
    // The deadline is looked at after the liveness check, so a process that goes during the last
    // sleep still counts as gone. The call may overrun the time-out by about one pollInterval.
    if (waits.clock->now() >= deadline) return false;
    waits.clock->sleepFor(waits.pollInterval);
  }
  return true;
}

base::Result<void> ensureParentProcessExit(int pid, std::chrono::milliseconds graceful,
                                           std::chrono::milliseconds forced, updateLogger& log,
                                           const ProcessWaits& waits) {
  if (waitForProcessExit(pid, graceful, waits)) return {};
  log.Logf("等待旧版主程序优雅退出超过 {}，开始强制终止业务进程 / Forcing application exit PID={}",
           base::formatDuration(graceful), pid);
  if (auto terminated = terminateInstallProcess(pid, waits); !terminated) {
    return base::failWrap("强制终止旧版主程序失败: ", terminated.error());
  }
  // The kill above has its own limit, waits.terminateWait, inside terminateInstallProcess;
  // `forced` starts to count after that has succeeded.
  if (!waitForProcessExit(pid, forced, waits)) {
    return base::fail("强制终止后等待旧版主程序退出超过 " + base::formatDuration(forced));
  }
  log.Logf("旧版主程序已被强制终止 PID={}", pid);
  return {};
}

base::Result<std::vector<installProcess>> findInstallProcesses(const std::string& dir) {
  const auto pids = platform::listProcessIds();
  if (!pids) return base::failWrap("枚举进程失败: ", pids.error());
  const auto prefix = insidePrefix(dir);
  const int self = platform::currentPid();
  const std::string adb = platform::adbProgramName();
  std::vector<installProcess> found;
  for (const int pid : *pids) {
    // Leaving out this process keeps stopInstallProcesses from ending the updater itself when it
    // runs from dir.
    if (pid == 0 || pid == self) continue;
    const auto path = queryProcessPath(pid);
    // A process may end between the listing and this query, or refuse to show its path; it is
    // skipped, and the listing as a whole still succeeds.
    if (!path) continue;
    // The bundled adb server is shared with other tools and outlives updates.
    if (prefix && insideBy(*path, *prefix) && !base::equalFoldUnicode(lastElement(*path), adb)) {
      found.push_back({pid, *path});
    }
  }
  return found;
}

std::optional<std::string> queryProcessPath(int pid) {
  auto path = platform::processExecutablePath(pid);
  if (!path || path->empty()) return std::nullopt;
  return *path;
}

base::Result<std::string> processExecutablePath(int pid) {
  if (auto path = queryProcessPath(pid)) return *path;
  return base::fail("无法读取业务进程路径 / Cannot read application path: PID=" +
                    std::to_string(pid));
}

// Comparing program files, not just ids, keeps an id that the system has since given to another
// program from passing for an updater. When either path or identity cannot be read the answer is
// false.
bool updaterProcessAlive(int pid) {
  const auto path = queryProcessPath(pid);
  if (!path) return false;
  const auto own = platform::currentExecutablePath();
  if (!own) return false;
  const auto a = platform::pathIdentity(*path);
  const auto b = platform::pathIdentity(*own);
  return a && b && *a == *b;
}

base::Result<void> terminateInstallProcess(int pid, const ProcessWaits& waits) {
  if (auto killed = platform::killProcess(pid); !killed) {
    // A kill also fails when the process ended just before it, so the failure counts only if the
    // process is still there.
    if (processAlive(pid)) return killed;
    return {};
  }
  // Our own children linger as ended entries until collected; collect them while waiting.
  const auto deadline = waits.clock->now() + waits.terminateWait;
  for (;;) {
    platform::reapChild(pid);
    if (!processAlive(pid)) return {};
    if (waits.clock->now() >= deadline) return base::fail("等待进程退出超时");
    // At most 10 ms, since a killed process usually goes quickly: the default pollInterval of 100
    // ms is cut to 10, while a shorter one is kept.
    waits.clock->sleepFor(std::min(waits.pollInterval, std::chrono::milliseconds(10)));
  }
}

void killProcess(int pid, updateLogger& log, const ProcessWaits& waits) {
  if (auto done = terminateInstallProcess(pid, waits); !done) {
    log.Logf("停止业务进程失败 / Failed to stop application PID={}: {}", pid, done.error().text());
  }
}

base::Result<void> stopInstallProcesses(const std::string& dir, updateLogger& log,
                                        const ProcessWaits& waits) {
  const auto deadline = waits.clock->now() + waits.stopDeadline;
  for (;;) {
    const auto processes = findInstallProcesses(dir);
    if (!processes) return std::unexpected(processes.error());
    // Success needs a fresh listing that finds nothing, so a process started while the previous
    // round was ending others is caught in the next one.
    if (processes->empty()) return {};
    for (const auto& p : *processes) {
      log.Logf("停止安装目录内残留进程 PID={} path={}", p.pid, p.path);
      // A process that went just after its wait timed out is no failure, hence the second liveness
      // check.
      if (auto done = terminateInstallProcess(p.pid, waits); !done && processAlive(p.pid)) {
        return base::failWrap("停止 PID=" + std::to_string(p.pid) + " 失败: ", done.error());
      }
    }
    // The deadline is tested between rounds, so at least one full round runs. With the defaults,
    // three processes taking nearly 5 s each use up the 15 s in a single round.
    if (waits.clock->now() >= deadline) return base::fail("等待残留进程释放文件超时");
    waits.clock->sleepFor(waits.stopRoundPause);
  }
}

bool isPathInsideDir(const std::string& path, const std::string& dir) {
  const auto prefix = insidePrefix(dir);
  return prefix && insideBy(path, *prefix);
}

base::Result<bool> releaseApplicationRunning(const std::string& dir,
                                             const std::string& programName) {
  const auto processes = findInstallProcesses(dir);
  if (!processes) return std::unexpected(processes.error());
  for (const auto& p : *processes) {
    // Only the file name is compared, so a match in any subfolder of dir counts too.
    if (base::equalFoldUnicode(lastElement(p.path), programName)) return true;
  }
  return false;
}

}  // namespace updater

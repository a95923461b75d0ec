#include "updater/launcher/release_process.h"

#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/process.h"
#include "platform/supervised_process.h"
#include "updater/program/logger.h"

namespace updater {
namespace fs = std::filesystem;

// Owned jointly by the handles and the waiting thread, so it lives until the last of them is gone.
// pid is set before the thread starts and not changed afterwards, which is why it is read without
// the lock.
struct releaseProcess::Shared {
  int pid = 0;
  mutable std::mutex mu;  // guards ended, err, log
  mutable std::condition_variable endedCv;
  bool ended = false;
  std::optional<base::Error> err;
  platform::File log;
};

namespace {

// Used for every end except a plain exit code 0. A failed wait comes first because it has no
// ChildEnd to read, then a signal, then the code: exit code 3 gives "exit status 3".
base::Error endError(const base::Result<platform::ChildEnd>& end) {
  if (!end) return end.error();
  if (end->signal != 0) return base::Error("signal: " + end->signalName);
  return base::Error("exit status " + std::to_string(end->exitCode));
}

void waitInBackground(std::shared_ptr<releaseProcess::Shared> shared) {
  std::thread([shared] {
    const auto end = platform::waitForChildEnd(shared->pid);
    // The error, the log and the flag change under one lock, so a caller that sees ended as true
    // also finds err final and the log closed.
    std::lock_guard lock(shared->mu);
    if (!end || end->signal != 0 || end->exitCode != 0) shared->err = endError(end);
    (void)shared->log.close();
    shared->ended = true;
    shared->endedCv.notify_all();
  }).detach();
}

}  // namespace

releaseProcess::releaseProcess(int pid) : shared_(std::make_shared<Shared>()) {
  shared_->pid = pid;
}

int releaseProcess::pid() const {
  return shared_->pid;
}

bool releaseProcess::done() const {
  std::lock_guard lock(shared_->mu);
  return shared_->ended;
}

bool releaseProcess::waitDone(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mu);
  // The predicate covers an end recorded before the call as well as spurious wake-ups.
  return shared_->endedCv.wait_for(lock, timeout, [&] { return shared_->ended; });
}

void releaseProcess::waitDoneForever() const {
  std::unique_lock lock(shared_->mu);
  shared_->endedCv.wait(lock, [&] { return shared_->ended; });
}

std::optional<base::Error> releaseProcess::err() const {
  std::lock_guard lock(shared_->mu);
  return shared_->err;
}

base::Result<void> releaseProcess::stop(std::chrono::milliseconds stopWait) const {
  if (done()) return {};
  // Asked first so the application can close its files; killed only when it does not go.
  (void)platform::terminateProcess(shared_->pid);
  if (waitDone(stopWait)) return {};
  // The process may end between the time-out and the kill, so a failed kill counts only while it
  // is still not done.
  if (auto killed = platform::killProcess(shared_->pid); !killed && !done()) {
    return std::unexpected(killed.error());
  }
  // A successful kill is not yet a recorded end; the background thread must still report it. With
  // the default stopWait the two waits add up to at most about 20 seconds.
  if (waitDone(stopWait)) return {};
  return base::fail("停止失败版本超时 / Timed out stopping failed release");
}

bool hasMaintenanceArgument(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    // Only the whole argument matches: "--add-super-admin=x" does not.
    if (arg == "-add-super-admin" || arg == "--add-super-admin") return true;
  }
  return false;
}

std::vector<std::string> releaseEnvironment(const std::vector<std::string>& own,
                                            const std::string& root, const std::string& releaseDir,
                                            bool legacy) {
  std::vector<std::string> env;
  for (const auto& entry : own) {
    // Both variables are dropped even for a legacy release, which would otherwise inherit an
    // ORVANE_RELEASE_ROOT that names another release.
    if (entry.starts_with("ORVANE_INSTALL_ROOT=") || entry.starts_with("ORVANE_RELEASE_ROOT=")) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("ORVANE_INSTALL_ROOT=" + root);
  if (!legacy) env.push_back("ORVANE_RELEASE_ROOT=" + releaseDir);
  return env;
}

base::Result<releaseProcess> launchRelease(const std::string& root, const releaseState& state,
                                           const releaseRef& release,
                                           const std::vector<std::string>& args) {
  const std::string releaseDir = releaseDirPath(root, release);
  platform::SupervisedStart start;
  start.program = platform::resolveProgramPath(base::joinUtf8Path(releaseDir, state.Exe));
  start.args = args;
  start.workingDir = root;
  start.shareConsole = hasMaintenanceArgument(args);
  start.env = releaseEnvironment(platform::currentEnvironment(), root, releaseDir, release.Legacy);

  const std::string logsDir = base::joinUtf8Path(root, "logs");
  (void)platform::makeDirectories(logsDir, 0755);
  // The child's output and the line written below share this file. Opening it before the start
  // means a log that cannot be opened fails the launch while no process exists yet.
  start.outputPath = base::joinUtf8Path(logsDir, "release-start.log");
  auto log = platform::openFile(start.outputPath, platform::OpenMode::append, 0644);
  if (!log) return std::unexpected(log.error());

  // The log line needs the pid, so it follows the start, and early output of the child may stand
  // above it.
  const auto pid = platform::startSupervised(start);
  if (!pid) {
    (void)log->close();
    return std::unexpected(pid.error());
  }
  (void)log->writeAll(
      fmt::format("[{}] 启动版本 / Starting release: version={} pid={} exe={} workdir={}\n",
                  timeNow(), release.Version, *pid, start.program, root));

  auto shared = std::make_shared<releaseProcess::Shared>();
  // Both fields must be in place before the thread starts; from then on the thread closes the log.
  shared->pid = *pid;
  shared->log = std::move(*log);
  waitInBackground(shared);
  return releaseProcess(std::move(shared));
}

}  // namespace updater

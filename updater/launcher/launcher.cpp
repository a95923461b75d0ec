/*
 * Chooses between recovery, a maintenance command and the supervised launch by looking for known
 * arguments, and passes the chosen path's exit code back after closing the log. The supervised
 * launch depends on its order: take the mutex, read the state, clear orphans, start or try a
 * release, then watch it. Recovery wins when its argument appears together with the maintenance
 * one.
 */
#include "updater/launcher/launcher.h"

#include <algorithm>
#include <thread>

#include "updater/coordination/single_instance.h"
#include "updater/launcher/identity.h"
#include "updater/launcher/launch_flow.h"
#include "updater/launcher/orphans.h"
#include "updater/launcher/recover.h"
#include "updater/launcher/release_process.h"
#include "updater/launcher/release_state.h"
#include "updater/program/logger.h"

namespace updater {
namespace {

bool hasArgument(const std::vector<std::string>& args, const std::string& wanted) {
  return std::find(args.begin(), args.end(), wanted) != args.end();
}

// A read that succeeded but found no state has no error to show, so the text is empty.
std::string errorText(const base::Result<std::optional<releaseState>>& read) {
  return read ? std::string() : read.error().text();
}

// Runs the current release once in the foreground with our console; no mutex, no trial, no
// change to the release state.
int runMaintenanceCommand(const std::string& root, const std::vector<std::string>& args,
                          updateLogger& log) {
  const auto state = readReleaseState(root);
  // A pending release also blocks the command, because it is not yet settled which release will
  // stay.
  if (!state || !*state || (*state)->Pending) {
    log.Logf("维护命令暂不可用 / Maintenance command unavailable: {}", errorText(state));
    return 1;
  }
  const auto process = launchRelease(root, **state, (*state)->Current, args);
  if (!process) {
    log.Logf("维护命令启动失败 / Maintenance command failed: {}", process.error().text());
    return 1;
  }
  process->waitDoneForever();
  return process->err() ? 1 : 0;
}

// The launcher mutex, retried for about 3 s while another launcher holds it.
base::Result<SingleInstance> acquireLauncherMutex(const std::string& root,
                                                  const LauncherTimings& timings) {
  const std::string identity = launcherIdentity(root);
  // The counter equals the pauses already made: with lockRetries 2 there are three attempts and
  // two pauses. Any error other than "already running" is returned at once, since waiting would
  // not cure it.
  for (int retries = 0;; ++retries) {
    auto guard = AcquireSingleInstance(identity);
    if (guard || !IsAlreadyRunning(guard.error()) || retries >= timings.lockRetries) return guard;
    std::this_thread::sleep_for(timings.lockRetryPause);
  }
}

int runSupervisedLaunch(const std::string& root, const std::vector<std::string>& args,
                        const LauncherTimings& timings, updateLogger& log) {
  // The guard lives until this function returns, so the mutex covers the whole supervision, not
  // just the start. Reading the state only after taking it keeps another launcher from changing
  // the state in between.
  auto guard = acquireLauncherMutex(root, timings);
  if (!guard) {
    log.Logf("启动器互斥失败 / Launcher lock failed: {}", guard.error().text());
    return 1;
  }
  const auto state = readReleaseState(root);
  if (!state || !*state) {
    log.Logf("无法读取启动状态 / Cannot read release state: {}", errorText(state));
    return 1;
  }
  // Arguments given on the command line replace the saved ones entirely; the two lists are not
  // merged. The reference may point into state, which outlives its use.
  const std::vector<std::string>& appArgs = args.empty() ? (*state)->Args : args;
  const LaunchContext ctx{root, log, timings};
  // Orphans go first, or a leftover release could run beside the one about to start.
  stopOrphanedReleases(ctx, **state);
  const LaunchOutcome outcome =
      (*state)->Pending ? runTrial(ctx, **state, appArgs) : runNormalStart(ctx, **state, appArgs);
  if (!outcome.process) return outcome.exitCode;
  return superviseRelease(ctx, *outcome.process);
}

}  // namespace

int runReleaseLauncher(const std::string& root, const std::vector<std::string>& args) {
  return runReleaseLauncher(root, args, launcherTimings());
}

int runReleaseLauncher(const std::string& root, const std::vector<std::string>& args,
                       const LauncherTimings& timings) {
  auto log = newLogger(root, true);
  int code = 0;
  if (hasArgument(args, "--recover")) {
    code = recoverPreviousRelease(root, *log);
  } else if (hasArgument(args, "-add-super-admin") || hasArgument(args, "--add-super-admin")) {
    code = runMaintenanceCommand(root, args, *log);
  } else {
    code = runSupervisedLaunch(root, args, timings, *log);
  }
  log->Close();
  return code;
}

}  // namespace updater

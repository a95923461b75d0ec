#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "updater/program/logger.h"

namespace updater {

// One process found running a program from a directory.
struct installProcess {
  int pid = 0;
  std::string path;  // full path of its program file
};

// How long the process helpers wait; tests shorten these.
struct ProcessWaits {
  std::chrono::milliseconds pollInterval{100};    // between liveness checks
  std::chrono::milliseconds terminateWait{5000};  // for a process to go after termination
  std::chrono::milliseconds stopDeadline{15000};  // stopInstallProcesses overall
  std::chrono::milliseconds stopRoundPause{200};  // between stopInstallProcesses rounds
  const base::Clock* clock = &base::systemClock();
};

// True when the process exists and has not ended. Id 0 and unknown ids are not alive.
bool processAlive(int pid);

// Waits until the process has gone; false when it still runs after the time-out (a time-out of
// 0 checks once).
bool waitForProcessExit(int pid, std::chrono::milliseconds timeout, const ProcessWaits& waits = {});

// Gives the process `graceful` to exit by itself, then terminates it and gives it `forced` more.
base::Result<void> ensureParentProcessExit(int pid, std::chrono::milliseconds graceful,
                                           std::chrono::milliseconds forced, updateLogger& log,
                                           const ProcessWaits& waits = {});

// Every other process whose program file lies inside dir (as isPathInsideDir judges; never this
// process, never the bundled adb server, named as the platform names it), in the system's order.
base::Result<std::vector<installProcess>> findInstallProcesses(const std::string& dir);

// The program path of the process, or nothing when it cannot be read.
std::optional<std::string> queryProcessPath(int pid);
base::Result<std::string> processExecutablePath(int pid);

// True when the process runs this same updater program file.
bool updaterProcessAlive(int pid);

// Ends the process at once and waits for it to go; succeeds when it is already gone.
base::Result<void> terminateInstallProcess(int pid, const ProcessWaits& waits = {});
// terminateInstallProcess, logging instead of answering a failure.
void killProcess(int pid, updateLogger& log, const ProcessWaits& waits = {});

// Ends every process running from dir, round after round, until none is left or the deadline.
base::Result<void> stopInstallProcesses(const std::string& dir, updateLogger& log,
                                        const ProcessWaits& waits = {});

// True when path lies strictly inside dir, both compared as the file system tells them apart:
// symbolic links resolved, letter case ignored only where the file system ignores it.
bool isPathInsideDir(const std::string& path, const std::string& dir);

// True when a process runs a program file named programName (any letter case) from dir.
base::Result<bool> releaseApplicationRunning(const std::string& dir,
                                             const std::string& programName);

}  // namespace updater

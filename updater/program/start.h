#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "updater/procs/processes.h"
#include "updater/program/logger.h"

namespace updater {

// How long a freshly started program must stay up to count as started.
inline constexpr std::chrono::milliseconds kStartCheckDelay{3000};

// Starts the program detached from us (own session, no input, output discarded, its own folder
// as working folder, our environment). With an old version it gets "--updated-from=<old>" and
// "--skip-update-check". Fails when it cannot start or has exited again after startCheck.
base::Result<int> startNewVersion(const std::string& programPath, const std::string& oldVersion,
                                  updateLogger& log,
                                  std::chrono::milliseconds startCheck = kStartCheckDelay);

// startNewVersion, or a refusal when a systemd service is named (not supported here).
base::Result<int> startVersion(const std::string& programPath, const std::string& oldVersion,
                               const std::string& serviceName, updateLogger& log,
                               std::chrono::milliseconds startCheck = kStartCheckDelay);

// Ends a started program (only logs when a systemd service is named).
void stopVersion(int pid, const std::string& serviceName, updateLogger& log,
                 const ProcessWaits& waits = {});

// Starts the previous program again, without arguments, after a failed update; only logs.
void restartOldVersion(const std::string& programPath, const std::string& serviceName,
                       updateLogger& log, std::chrono::milliseconds startCheck = kStartCheckDelay);

}  // namespace updater

#pragma once

#include <string>
#include <vector>

#include "updater/launcher/timings.h"

namespace updater {

// Launcher mode: runs under the managed executable's name in root. Handles "--recover" and the
// maintenance command, otherwise takes the launcher mutex, starts the current release (or gives
// a pending release its trial) and supervises it until it ends or a stop signal arrives.
// args are every argument after the program name, unparsed. Answers the process exit code.
int runReleaseLauncher(const std::string& root, const std::vector<std::string>& args);
int runReleaseLauncher(const std::string& root, const std::vector<std::string>& args,
                       const LauncherTimings& timings);

}  // namespace updater

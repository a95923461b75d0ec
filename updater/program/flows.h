#pragma once

#include <string>
#include <vector>

#include "updater/program/logger.h"
#include "updater/program/options.h"

namespace updater {

// Launcher mode: started under the managed executable's name in root; args are every argument
// after the program name, unparsed.
int runReleaseLauncher(const std::string& root, const std::vector<std::string>& args);

// The isolated update of a managed executable; answers the exit code.
int runIsolatedUpdate(updateLogger& log, updateOptions options);

// The in-place update with backup and rollback; answers the exit code.
int runInPlaceUpdate(updateLogger& log, const updateOptions& options);

}  // namespace updater

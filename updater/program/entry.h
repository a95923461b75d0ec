#pragma once

#include <string>
#include <vector>

namespace updater {

struct LauncherInvocation {
  std::string root;  // the folder of the running executable
  bool launcher = false;
};

// Launcher mode when this program runs under a managed executable's name (any letter case);
// updater mode otherwise, also when its own path cannot be read.
LauncherInvocation isLauncherInvocation();

// Updater mode: parses the flags and runs the chosen update flow; answers the exit code.
// program is the name shown in the usage listing.
int run(const std::string& program, const std::vector<std::string>& args);

// The process entry: chooses the mode and answers the process exit code.
int runEntry(int argc, char** argv);

}  // namespace updater

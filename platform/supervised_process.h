#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// A child we start and then wait on until it ends (the release launcher's application).
struct SupervisedStart {
  std::string program;            // path of the program file
  std::vector<std::string> args = {};  // arguments after the program name
  std::string workingDir = {};         // empty: ours
  std::vector<std::string> env = {};   // the full environment as NAME=value entries
  // Standard output and error are appended to this file, standard input is the null device and
  // the child runs in its own session, away from our console.
  std::string outputPath;
  // Instead: the child shares our console (input, output, error and session).
  bool shareConsole = false;
};

// Starts the child and answers its id; fails when it cannot be started at all.
base::Result<int> startSupervised(const SupervisedStart& start);

// How a child ended.
struct ChildEnd {
  int exitCode = 0;        // when it exited by itself
  int signal = 0;          // when a signal ended it (then exitCode is 0)
  std::string signalName;  // "terminated", "killed", ... for a signal
};

// Blocks until our child ends and collects it; fails when the process is not our child.
base::Result<ChildEnd> waitForChildEnd(int pid);

// This process's environment as NAME=value entries, in order.
std::vector<std::string> currentEnvironment();

// The program path the system starts for an absolute path (here: the path itself; systems that
// complete missing extensions do so here).
std::string resolveProgramPath(const std::string& path);

}  // namespace platform

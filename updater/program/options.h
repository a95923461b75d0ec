#pragma once

#include <cstdint>
#include <string>

#include "updater/program/flag_set.h"

namespace updater {

// The values of updater mode, from the command line, handed to the update flows.
struct updateOptions {
  std::string zipPath;      // zip
  std::string installDir;   // install-dir, resolved to the installation root
  std::string exe;          // exe: the application executable's file name
  std::string oldVersion;   // old-ver
  std::string newVersion;   // new-ver
  std::string preparedDir;  // prepared-dir: a fully unpacked candidate
  std::string appArgs;      // app-args: the application's start arguments as a JSON array
  std::string systemdService;
  std::string healthPath;
  std::string handoffDir;
  int64_t parentPid = 0;
  int64_t healthPort = 0;
};

// The command line of updater mode: the options plus how the log is made.
struct UpdaterCommandLine {
  updateOptions options;
  std::string logDir;    // log-dir; blank: "logs" in the installation directory
  bool verbose = false;  // v: echo log lines to standard error
  // recover-interrupted: complete an interrupted in-place update from its backup, no package
  bool recoverInterrupted = false;
};

// Registers every updater-mode flag with its default and help text, targeting line.
void registerUpdaterFlags(FlagSet& flags, UpdaterCommandLine& line);

// True when the name, lower-cased as a whole, is one of the managed executables.
bool isManagedExecutableName(const std::string& name);

}  // namespace updater

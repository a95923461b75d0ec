#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

// Process starting and the handles of children we started, for the Windows backend.
namespace platform::win {

// A command line that the C runtime's argument parser splits back into program and args.
base::Result<std::wstring> commandLine(const std::string& program,
                                       const std::vector<std::string>& args);
// An environment block (sorted NAME=value entries, each zero-ended, then a final zero).
base::Result<std::wstring> environmentBlock(const std::vector<std::string>& entries);

// Children keep their process handle here so their exit code can be collected later.
void rememberChild(int pid, HANDLE process);
// A duplicate of the child's handle (the caller closes it), or nothing when not our child.
std::optional<HANDLE> childHandle(int pid);
// Closes and forgets the child's handle once its end was collected.
void forgetChild(int pid);

// Starts a program with the given standard handles (inheritable) and creation flags.
struct ProcessStart {
  std::string program;
  std::vector<std::string> args;
  std::string workingDir;
  const std::vector<std::string>* env = nullptr;      // null: ours
  HANDLE in = nullptr, out = nullptr, err = nullptr;  // all null: inherit nothing
  DWORD flags = 0;
};
base::Result<int> startProcess(const ProcessStart& start);

// The null device opened for reading or writing, inheritable by a child.
base::Result<HANDLE> openNullDevice(bool forWriting);

}  // namespace platform::win

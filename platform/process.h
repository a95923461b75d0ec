#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// Identifiers of every process the system lists right now, in its order.
base::Result<std::vector<int>> listProcessIds();

// The full path of the process's program file, or the system error (no such process, no right
// to look). A program file replaced since the start is reported under its original path.
base::Result<std::string> processExecutablePath(int pid);
// The path of this process's own program file.
base::Result<std::string> currentExecutablePath();
// The folder that holds it.
base::Result<std::string> currentExecutableFolder();
// This process's own program file when the system keeps it from being removed or replaced
// while the process runs (Windows); nothing where a running program's file can be (Linux).
std::optional<std::string> pinnedOwnImage();

// True when the process exists and has not ended (an ended, unreaped child counts as gone).
bool processExists(int pid);

// The id of the process that started it (or adopted it once that one ended).
base::Result<int> parentProcessId(int pid);

// Creation time of the process as 100 ns ticks since 0001-01-01 00:00 UTC.
base::Result<int64_t> processStartTicks(int pid);
// Converts a time in 100 ns units since 1970-01-01 UTC to ticks since 0001-01-01 UTC.
constexpr int64_t ticksFromUnix100ns(int64_t unix100ns) {
  return unix100ns + 621'355'968'000'000'000;
}

// Ends the process at once (it cannot refuse).
base::Result<void> killProcess(int pid);
// Asks the process to end; it may take its time or refuse.
base::Result<void> terminateProcess(int pid);

// A process to start away from ours: own session, stdin from the null device, output discarded.
struct StartOptions {
  std::string program;                 // path of the program file
  std::vector<std::string> args = {};  // arguments after the program name
  std::string workingDir = {};         // empty: ours
  // Full environment as NAME=value entries; unset: ours unchanged.
  std::optional<std::vector<std::string>> env = {};
};
// Starts the process and answers its id; fails when it cannot be started at all.
base::Result<int> startDetached(const StartOptions& options);

// Collects the exit status of an ended child of ours without blocking; nothing when the
// process is not our child or still runs. Keeps ended children from lingering.
std::optional<int> reapChild(int pid);
// Waits up to the time-out for our child to end and answers its exit status (128 + signal when
// killed by a signal); nothing when it still runs afterwards or is not our child.
std::optional<int> waitChild(int pid, std::chrono::milliseconds timeout);

}  // namespace platform

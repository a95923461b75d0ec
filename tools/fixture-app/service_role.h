// The fixture application playing the running service of an isolated update: it starts the
// updater with its own process id and a handoff folder, answers the handoff and exits.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fixture {

// What POST /fixture/update asks for (JSON body, all keys but "updater" optional):
//   updater            the updater program to start
//   args               its flags; "--parent-pid=<our pid>" and the handoff folder are added
//   handoff_dir        the handoff folder (made when missing); none: no handoff
//   answer             "accept" (default), "cancel" or "none": what to write once ready.json
//                      says ready
//   exit_after_accept  exit after accepting (default true)
//   exit_code_file     receives the updater's exit status when it ends
//   output_file        receives the updater's standard output and error
struct UpdateRequest {
  std::string updater;
  std::vector<std::string> args;
  std::string handoffDir;
  std::string answer = "accept";
  bool exitAfterAccept = true;
  std::string exitCodeFile;
  std::string outputFile;
};

// Reads the request body; an error text when it is not usable.
std::string decodeUpdateRequest(const nlohmann::json& body, UpdateRequest& request);

// Starts the updater under a small watcher process (which records its exit status, since we
// may be gone by then) and answers the handoff in the background; exitNow is called when the
// service is to exit. Answers the watcher's process id, or -1.
int startUpdate(const UpdateRequest& request, std::function<void()> exitNow);

// Where there is no fork, the watcher is this program started with kWatchFlag, then the exit
// code file, the output file, the updater and its arguments; watchUpdater plays that role.
inline constexpr const char* kWatchFlag = "--fixture-watch";
int watchUpdater(const std::vector<std::string>& args);

}  // namespace fixture

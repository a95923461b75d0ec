#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "vistel/host/ipc.h"
#include "vistel/windows/window_manager.h"

namespace vistel {

// The names "preload" asks for: the given list when not empty, else "__idle_1__" up to
// "__idle_N__" with N = min(count, 10), else none.
std::vector<std::string> preloadNames(const IPCCommand& command);

// Turns each command into one WindowManager call and one result line.
class Dispatcher {
 public:
  // endProcess is called after a "shutdown" reply and the exit pause (it does not return).
  Dispatcher(WindowManager& windows, IPC& ipc, std::chrono::milliseconds exitPause,
             std::function<void()> endProcess);

  // Handles one command on the calling thread and writes its result.
  void handle(const IPCCommand& command);

 private:
  struct Reply {
    base::Result<void> outcome;
    std::optional<base::OrderedJson> data;
  };
  Reply run(const IPCCommand& command);
  Reply shutdown();

  WindowManager& windows_;
  IPC& ipc_;
  std::chrono::milliseconds exitPause_;
  std::function<void()> endProcess_;
};

}  // namespace vistel

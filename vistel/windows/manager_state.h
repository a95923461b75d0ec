#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vistel/windows/registry_mutex.h"
#include "vistel/windows/window_info.h"
#include "vistel/windows/window_manager.h"

// The window layer's shared data and the registry lock that guards it. What is done with it lives
// in files named after each task: window_thread, window_show, window_close, pool, show_hide.
namespace vistel {

class IPC;

// How long the window layer waits; tests shorten these.
struct WindowTiming {
  std::chrono::milliseconds showFallback{2000};    // bound window shown without __goReady
  std::chrono::milliseconds reuseFallback{2000};   // reused pool window shown by Open
  std::chrono::milliseconds closeToQuit{100};      // close request, then quit the loop
  std::chrono::milliseconds blankBeforeHide{250};  // the page blanks its picture before a hide
  std::chrono::milliseconds poolWatch{2000};       // pool watcher tick
  std::chrono::milliseconds focusWatch{500};       // focus watcher tick
  std::chrono::milliseconds preloadWait{10000};    // Preload waits this long for its windows
  std::chrono::milliseconds preloadPoll{100};      // and looks this often
};

// How windows get their web processes.
struct WindowEngine {
  bool shareWebProcess = false;
};

// The manager's data, shared with the window threads and background tasks.
struct WindowManager::State {
  RegistryMutex mu;  // the registry lock: guards windows, pool, creating, poolTarget and the
                     // identity fields of every WindowInfo
  std::unordered_map<std::string, WindowRef> windows;
  std::deque<WindowRef> pool;  // oldest first
  std::set<std::string> creating;
  int64_t poolTarget = 0;

  const int httpPort;
  IPC* const ipc;
  WindowTiming timing;
  WindowEngine engine;

  // Set when the manager goes away: the watchers stop at their next tick.
  std::atomic<bool> stopping{false};

  std::mutex iconMu;  // guards setIcon
  std::function<void(platform::NativeHandle)> setIcon;

  State(int port, IPC* channel) : httpPort(port), ipc(channel) {}
};

}  // namespace vistel

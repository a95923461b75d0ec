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

namespace vistel {

class IPC;

// How long the window layer waits; tests shorten these.
struct WindowTiming {
  std::chrono::milliseconds showFallback{2000};   // bound window shown without __goReady
  std::chrono::milliseconds reuseFallback{2000};  // reused pool window shown by Open
  std::chrono::milliseconds closeToQuit{100};     // close request, then quit the loop
  std::chrono::milliseconds poolWatch{2000};      // pool watcher tick
  std::chrono::milliseconds focusWatch{500};      // focus watcher tick
  std::chrono::milliseconds preloadWait{10000};   // Preload waits this long for its windows
  std::chrono::milliseconds preloadPoll{100};     // and looks this often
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

  // The origin of the host's own pages, the only one windows may load.
  std::string origin() const;
  // The page address of a window.
  std::string pageAddress(const std::string& windowId, const std::string& serial) const;
  void applyIcon(platform::NativeHandle handle);
};

// A window's identity fields, copied under the registry lock.
struct WindowIdentity {
  std::string WindowID, LeaseID, Serial, Placeholder;
};
WindowIdentity copyIdentity(WindowManager::State& m, const WindowInfo& r);

// Runs the window thread for r on a new OS thread of its own and returns.
void startWindowThread(const std::shared_ptr<WindowManager::State>& m, const WindowRef& r,
                       bool idle);
// The window thread: creates, prepares and runs the window, then tears it down.
void runWindow(const std::shared_ptr<WindowManager::State>& m, const WindowRef& r, bool idle);
// Shows r once per binding and reports "window_ready".
void showOnce(WindowManager::State& m, const WindowRef& r, const std::string& reason);
// Asks the window to close, waits, then quits its thread's loop. Never on a window thread.
void triggerWindowClose(platform::NativeHandle handle, uint32_t threadId,
                        std::chrono::milliseconds closeToQuit);
// Hide (returns a bound window to the pool), shared by the command and the page's close.
base::Result<void> hideWindowOp(const std::shared_ptr<WindowManager::State>& m,
                                const std::string& windowId, const std::string& leaseId);
// Fires r's quit unless it has fired already.
void fireQuit(const WindowRef& r);

// The placeholder names reserved for creation out of names, in their order, each once; names
// already present (pooled, registered or being created) are skipped. Registry lock held.
std::vector<std::string> reserveMissingPlaceholdersLocked(WindowManager::State& m,
                                                          const std::vector<std::string>& names);
// Starts the window thread of a new placeholder window under name.
void createIdleWindow(const std::shared_ptr<WindowManager::State>& m, const std::string& name);
// One pool watcher check: re-creates the generated placeholders that exist nowhere.
void checkAndRefillPool(const std::shared_ptr<WindowManager::State>& m);
// The generated placeholder name number n (from 1).
std::string generatedPlaceholderName(int64_t n);

}  // namespace vistel

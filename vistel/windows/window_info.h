#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/native_handle.h"
#include "platform/webview_window.h"
#include "vistel/windows/one_shot.h"
#include "vistel/windows/window_manager.h"

namespace vistel {

// One native window, from the moment its creation is decided until its thread has ended.
// Shared by the registry, its window thread, its background tasks and its bridge functions.
struct WindowInfo {
  // Identity: guarded by the manager's registry lock; copy under it, use after.
  std::string WindowID;
  std::string LeaseID;
  std::string Serial;
  std::string Placeholder;
  WindowParams params;
  // The window id the loaded page was given: a placeholder page bound by Show still knows
  // itself by the placeholder's name, so audio focus must name it that way.
  std::string PageWindowID;

  std::atomic<platform::NativeHandle> hwnd{0};  // 0 until the window exists
  std::atomic<uint32_t> threadID{0};            // the window thread, 0 until known

  OneShot done;  // the window thread has finished its clean-up
  OneShot quit;  // asks the window thread to close the window

  std::atomic<int32_t> destroyed{0};  // 1 once the web view is destroyed
  std::atomic<int32_t> shown{0};      // 1 once visible for the current binding

  std::mutex webviewMu;  // guards webview and the setting of destroyed
  std::shared_ptr<platform::WebViewWindow> webview;
};

using WindowRef = std::shared_ptr<WindowInfo>;

// Device-bound: a serial that is not the placeholder the window came from.
inline bool isDeviceBound(const std::string& serial, const std::string& placeholder) {
  return !serial.empty() && serial != placeholder;
}

}  // namespace vistel

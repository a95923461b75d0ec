#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/gui/bridge_channel.h"
#include "platform/linux/gui/window_loop.h"
#include "platform/webview_window.h"

namespace platform {

// What one web-view window holds, shared by the object its owner keeps and the GUI thread's
// signal handlers (which keep only weak references to it).
struct WebViewWindow::Impl {
  std::string allowedOrigin;                            // fixed at creation
  std::function<void(const std::string&)> onNewWindow;  // fixed at creation
  std::shared_ptr<gui::WindowLoop> loop;
  NativeHandle handle = 0;  // fixed at creation

  // GUI thread only; null once the window is destroyed.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* contentManager = nullptr;
  std::atomic<bool> gone{false};  // the widgets are destroyed; any thread reads it

  std::mutex goneMu;  // guards onGone
  std::function<void(const std::string&)> onGone;

  gui::BridgeChannel bridge;

  // GUI thread: the window is gone (destroyed by us, the user or the X server).
  void forgetWidgets();
  // GUI thread, before a page loads: puts the bridge script in place if the bound names
  // changed since it was last put there.
  void installBridgeScript();
};

}  // namespace platform

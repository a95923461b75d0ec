#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/linux/gui/webview_state.h"

// The toolkit's signals of one web-view window; GUI thread only. Each handler holds a weak
// reference to the window's state, so a signal after the owner let go finds nothing.
namespace platform::gui {

// Page calls of bound functions, accepted from the window's own origin only.
void connectBridgeMessages(WebKitUserContentManager* contentManager,
                           const std::shared_ptr<WebViewWindow::Impl>& impl);
// Navigation policy, new-window requests and the end of the page's web process.
void connectViewSignals(WebKitWebView* view, const std::shared_ptr<WebViewWindow::Impl>& impl);
// The toplevel's destruction, which ends the window thread's loop.
void connectWindowDestroy(GtkWidget* window, const std::shared_ptr<WebViewWindow::Impl>& impl);

}  // namespace platform::gui

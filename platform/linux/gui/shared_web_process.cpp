// The group of views sharing one web process; lives on the GUI thread only.
#include "platform/linux/gui/shared_web_process.h"

#include <vector>

namespace platform::gui {
namespace {

// The live views that share one web process; a new one relates to any of them.
std::vector<WebKitWebView*>& sharingViews() {
  static auto* views = new std::vector<WebKitWebView*>;
  return *views;
}

void onSharingViewDestroyed(GtkWidget* view, gpointer) {
  std::erase(sharingViews(), WEBKIT_WEB_VIEW(view));
}

}  // namespace

WebKitWebView* viewToShareWith() {
  return sharingViews().empty() ? nullptr : sharingViews().front();
}

void joinSharedWebProcess(WebKitWebView* view) {
  sharingViews().push_back(view);
  g_signal_connect(view, "destroy", G_CALLBACK(onSharingViewDestroyed), nullptr);
}

}  // namespace platform::gui

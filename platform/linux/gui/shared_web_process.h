#pragma once

#include <webkit2/webkit2.h>

// Web views that share one web process (far less memory per view); GUI thread only.
namespace platform::gui {

// A live view of the sharing group for a new view to relate to, or nullptr when none is left.
WebKitWebView* viewToShareWith();
// Puts view in the sharing group; it leaves the group when destroyed.
void joinSharedWebProcess(WebKitWebView* view);

}  // namespace platform::gui

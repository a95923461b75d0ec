// The controller the host sizes, shows, hides and closes its web view through: the scripted
// double's, over this double's web view.
#pragma once

#include "../webview2_loader_double/controller.h"
#include "web_view.h"

namespace webview2_chromium {

using Controller = webview2_double::ControllerOf<WebView>;

}  // namespace webview2_chromium

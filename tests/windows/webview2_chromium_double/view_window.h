// The window each web view puts in its parent: it shows the target's picture and hands the
// mouse, wheel and keys it gets to the target, as the engine's own window does.
#pragma once

#include <windows.h>

namespace webview2_chromium {

class WebView;

// The test hooks arrive as WM_COPYDATA to this window (see the scripted double's channel.h).
HWND createViewWindow(HWND parent, WebView* view);
void destroyViewWindow(HWND window);

}  // namespace webview2_chromium

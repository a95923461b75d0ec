#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/native_handle.h"
#include "platform/webview_window.h"
#include "vistel/windows/manager_state.h"

namespace vistel {

using ShowOnceFn = std::function<void(const std::string& reason)>;

// Binds the page's 30 native functions into the window's web view, in their fixed order.
// Window thread, before the first navigation. The functions run on the window thread.
void bindBridge(const std::shared_ptr<WindowManager::State>& m, const WindowRef& r,
                platform::WebViewWindow& webview, platform::NativeHandle handle, bool idle,
                ShowOnceFn showOnce);

}  // namespace vistel

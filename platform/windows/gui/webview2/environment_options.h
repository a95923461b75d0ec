#pragma once

#include <windows.h>

#include <WebView2.h>

#include "platform/windows/gui/webview2/com_handler.h"

// The options every environment of this program is made with. The engine refuses a second
// environment on the same user data folder whose browser arguments differ, so there is one set.
namespace platform::win {

// Device sound starts without a press in the page: the page resumes its audio context when the
// host gives it audio focus, which is no user gesture.
inline constexpr wchar_t kBrowserArguments[] = L"--autoplay-policy=no-user-gesture-required";

ComRef<ICoreWebView2EnvironmentOptions> environmentOptions();

}  // namespace platform::win

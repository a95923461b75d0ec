#pragma once

#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "platform/windows/gui/webview2/com_handler.h"

// Starting the WebView2 engine on a window thread: the SDK's loader beside the program, the
// thread's environment and a controller in a window, each waited for on the thread's own loop.
namespace platform::win {

// An engine's result code as the SDK documents them ("0x80070002").
std::string hresultText(HRESULT result);

// How long the engine may take to start (its first start launches the browser process).
inline constexpr std::chrono::milliseconds kEngineStartLimit{60'000};

// Runs this thread's messages until done() holds. Fails after the limit, or at a WM_QUIT, which
// it puts back for the thread's own loop.
base::Result<void> pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// This thread's environment. Environments are bound to the thread that made them, so each window
// thread makes its own; all are made alike (same user data folder, same options), and the runtime
// serves all of them from one browser process, which is what one environment for the process
// means here.
base::Result<ComRef<ICoreWebView2Environment>> makeEnvironment();

// A web view in the window, ready to use.
base::Result<ComRef<ICoreWebView2Controller>> makeController(ICoreWebView2Environment* environment,
                                                             HWND window);

}  // namespace platform::win

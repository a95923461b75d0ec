// What this double adds to the scripted double's test channel (channel.h): a test can run a
// script in the page, as a user's action would (with a user gesture), and read its awaited value
// back from the log as "evaluated VIEW JSON" (or "evaluated VIEW error: TEXT").
#pragma once

#include <windows.h>

namespace webview2_chromium {

// COPYDATASTRUCT's dwData; lpData holds the script (UTF-8).
inline constexpr ULONG_PTR kEvaluate = 16;
// As kEvaluate, without a user gesture: what the page does on its own.
inline constexpr ULONG_PTR kEvaluateWithoutGesture = 17;

}  // namespace webview2_chromium

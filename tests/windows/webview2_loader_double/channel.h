// How a test drives the loader double and reads back what it saw. The double has no script
// engine, so what a page would do (post a web message, navigate, open a window) or what its engine
// would suffer (a process failing) is asked of it with WM_COPYDATA sent to the web view's window;
// what the host did to the web view is appended, one line each, to the file the environment
// variable names.
#pragma once

#include <windows.h>

namespace webview2_double {

// The window each web view puts in its parent, as the engine puts its own there.
inline constexpr wchar_t kViewWindowClass[] = L"WebView2DoubleView";
// The log file's path (UTF-8 lines, fields split by one space, the last one free text with
// backslash, newline and carriage return written as \\, \n and \r).
inline constexpr wchar_t kLogVariable[] = L"WEBVIEW2_DOUBLE_LOG";

// COPYDATASTRUCT's dwData; lpData holds the UTF-8 argument.
enum class PageAction : ULONG_PTR {
  PostWebMessage = 1,  // argument: the message as JSON
  Navigate = 2,        // argument: the address
  OpenWindow = 3,      // argument: the address
  ProcessFailed = 4,   // argument: COREWEBVIEW2_PROCESS_FAILED_KIND as a decimal number
};

}  // namespace webview2_double

// The lines a test reads back (see channel.h).
#pragma once

#include <windows.h>

#include <string>

namespace webview2_double {

// Appends "event field... text" as one line when the log variable names a file.
void logEvent(const std::string& fields, const std::wstring& text = L"");

// How a web view is named in the log: its window's handle in hexadecimal.
std::string viewName(HWND viewWindow);

}  // namespace webview2_double

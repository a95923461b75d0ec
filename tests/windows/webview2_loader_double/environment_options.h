// What both loaders make of CreateCoreWebView2EnvironmentWithOptions's arguments, as the engine
// does.
#pragma once

#include <WebView2.h>

#include <string>

namespace webview2_double {

// Without a folder given, the engine keeps its data beside the program.
std::wstring defaultUserDataFolder();
// The engine makes the folder, and fails as the file system does when it cannot.
HRESULT makeUserDataFolder(const std::wstring& folder);
// The options' AdditionalBrowserArguments; empty without options.
std::wstring additionalArguments(ICoreWebView2EnvironmentOptions* options);
// The engine works only in a single-threaded apartment.
bool inMultithreadedApartment();

}  // namespace webview2_double

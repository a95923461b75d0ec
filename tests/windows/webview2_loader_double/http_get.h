// The document's fetch: one GET of the navigated address, as the engine's network process makes.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <string>

namespace webview2_double {

struct HttpResult {
  bool reached = false;  // a response came back (any status)
  DWORD status = 0;
  size_t bodyBytes = 0;
  COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
};

// True for the addresses fetched over HTTP (http and https).
bool isHttpAddress(const std::wstring& uri);

// Blocks; call it off the window thread.
HttpResult httpGet(const std::wstring& uri);

}  // namespace webview2_double

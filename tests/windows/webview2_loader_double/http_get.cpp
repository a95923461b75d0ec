/*
 * Fetches a document with a blocking WinHTTP GET and reports the status and the body's size, not
 * its content. httpGet splits the address with crack, then opens session, connection and request
 * in turn, each depending on the one before. A failed step goes through failed(), which turns the
 * thread's last error into the web error the navigation will report. isHttpAddress uses the same
 * crack, so both agree on which addresses can be fetched.
 */
#include "http_get.h"

#include <winhttp.h>

#include <memory>
#include <vector>

namespace webview2_double {
namespace {

// Lets unique_ptr close the handles. As locals of httpGet they close in reverse order: request,
// connection, session.
struct InternetCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

COREWEBVIEW2_WEB_ERROR_STATUS webErrorOf(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED;
    case ERROR_WINHTTP_TIMEOUT:
      return COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET;
    default:
      return COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  }
}

struct Address {
  std::wstring host;
  std::wstring path;
  INTERNET_PORT port = 0;
  bool secure = false;
};

bool crack(const std::wstring& uri, Address& address) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHttpCrackUrl to point into uri instead of copying,
  // so the parts are not null-terminated and must be taken by length.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(uri.c_str(), 0, 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  address.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  address.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (address.path.empty()) address.path = L"/";
  address.port = parts.nPort;
  address.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return !address.host.empty();
}

// Call it straight after the failing WinHTTP call, since a later call may replace the last error.
// In httpGet the result is built before the local handles close.
HttpResult failed() {
  HttpResult result;
  result.error = webErrorOf(::GetLastError());
  return result;
}

}  // namespace

bool isHttpAddress(const std::wstring& uri) {
  Address address;
  return crack(uri, address);
}

HttpResult httpGet(const std::wstring& uri) {
  Address address;
  // The default result stands for an address that cannot be fetched: not reached, with an unknown
  // error.
  if (!crack(uri, address)) return HttpResult{};
  const Internet session(::WinHttpOpen(L"WebView2Double", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failed();
  const Internet connection(::WinHttpConnect(session.get(), address.host.c_str(), address.port, 0));
  if (!connection) return failed();
  const Internet request(::WinHttpOpenRequest(
      connection.get(), L"GET", address.path.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, address.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return failed();
  // One connection per document, closed with it: nothing is left open to the server afterwards.
  DWORD noKeepAlive = WINHTTP_DISABLE_KEEP_ALIVE;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noKeepAlive,
                     sizeof noKeepAlive);
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request.get(), nullptr)) {
    return failed();
  }
  HttpResult result;
  // Goes in as the buffer's size, which must fit the DWORD that WINHTTP_QUERY_FLAG_NUMBER asks
  // for.
  DWORD size = sizeof result.status;
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &result.status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return failed();
  }
  std::vector<char> buffer(16 * 1024);
  DWORD read = 0;
  while (
      ::WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read) &&
      read > 0) {
    // Each read overwrites the same 16384-byte buffer, so a large body costs no more memory than a
    // small one.
    result.bodyBytes += read;
  }
  // Set for any status: a 404 or 500 is still a document, and the caller judges the status.
  result.reached = true;
  return result;
}

}  // namespace webview2_double

// The one browser this process renders with, and the DevTools connection to it: calls go out
// from any thread, and each answer or event is handed to the thread that asked for it, on that
// thread's message loop, as the engine delivers its callbacks.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace webview2_chromium {

using Json = nlohmann::json;
// The call's result, or its error text (empty on success).
using Reply = std::function<void(const Json& result, const std::string& error)>;
using EventHandler = std::function<void(const Json& message)>;

// The event every listener gets once the connection is gone: the browser process ended.
inline constexpr char kBrowserLost[] = "WebView2Double.browserLost";

class DevTools {
 public:
  virtual ~DevTools() = default;
  // session empty: a call to the browser itself.
  virtual void call(const std::string& method, Json params, const std::string& session,
                    HWND taskWindow, Reply reply = {}) = 0;
  // Events for a session; session empty: the browser's own events (targets made, gone).
  virtual void listen(const std::string& key, const std::string& session, HWND taskWindow,
                      EventHandler handler) = 0;
  virtual void unlisten(const std::string& key) = 0;
  virtual bool alive() const = 0;
  // Ends the browser process, as a crash would.
  virtual void kill() = 0;
  virtual DWORD processId() const = 0;
};

// The running browser if it runs with exactly these arguments; starts one when none runs. Fails
// with ERROR_INVALID_STATE when one runs with other arguments. Blocks while a browser starts.
HRESULT browserFor(const std::wstring& arguments, std::shared_ptr<DevTools>& browser);

}  // namespace webview2_chromium

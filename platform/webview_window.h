#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/native_handle.h"

namespace platform {

// The declared type of one argument of a bound script function. A JSON null reads as the
// type's empty value; anything else of the wrong type rejects the call.
enum class ArgType { Text, Integer, Boolean };

// A bound script function: gets the checked arguments, answers the page's promise with a JSON
// value, or rejects it with the error's text.
using BoundFunction = std::function<base::Result<base::Json>(const std::vector<base::Json>& args)>;

struct WebViewOptions {
  // The only origin the view may load (e.g. "http://127.0.0.1:8080"), besides about:blank.
  // Other navigations are refused.
  std::string allowedOrigin;
  // Share one web process with the other views that asked for it (far less memory per view;
  // one crash then takes every such page down, and each is reloaded by its window).
  bool shareWebProcess = false;
  // Gets the address of every request for a new window (a link or script aimed at another
  // window), which never opens a second view; unset, such requests are dropped. GUI thread.
  std::function<void(const std::string& address)> onNewWindow;
};

// A hidden top-level window holding a web view, without developer tools or parent.
// The thread that creates it becomes its window thread: bound functions and dispatched work
// run there, one at a time, inside run().
class WebViewWindow {
 public:
  // Window thread (the caller becomes it). Fails when there is no display.
  static base::Result<std::shared_ptr<WebViewWindow>> create(const WebViewOptions& options);
  ~WebViewWindow();

  WebViewWindow(const WebViewWindow&) = delete;
  WebViewWindow& operator=(const WebViewWindow&) = delete;

  // Any thread.
  NativeHandle handle() const;
  // The window thread's identifier (what windowThreadId of the handle answers). Any thread.
  uint32_t threadId() const;

  // Window thread. Set once, before the window is shown.
  void setTitle(const std::string& title);
  // Window thread, before the first navigation: exposes window[name](...) to the page as a
  // function returning a promise. Wrong argument count or types reject without calling fn.
  base::Result<void> bind(const std::string& name, std::vector<ArgType> params, BoundFunction fn);
  // Any thread.
  base::Result<void> navigate(const std::string& url);
  // Any thread: loads the current page again.
  base::Result<void> reload();
  // The page's web process ended (crashed, killed or out of memory); the view is blank until
  // something is loaded again. fn runs on the window thread with a short reason. Set before run().
  void onWebProcessGone(std::function<void(const std::string& reason)> fn);
  // Window thread: runs script in the page without waiting for its result.
  base::Result<void> evaluate(const std::string& script);
  // Any thread but the window thread and the GUI thread: runs body as the body of an async
  // function in the page and returns once the promise it gives settles. Fails when the view is
  // gone, the script throws or it has not settled within limit.
  base::Result<void> evaluateAwaited(const std::string& body, std::chrono::milliseconds limit);
  // Any thread: queues fn to run on the window thread. Fails once the loop has ended.
  base::Result<void> dispatch(std::function<void()> fn);
  // Window thread: runs the window's loop until it is told to quit (the window being destroyed
  // tells it so, as does postQuitToThread with its thread id).
  void run();
  // Window thread (or any thread once run() has returned); repeated calls do nothing.
  void destroy();

  struct Impl;

 private:
  explicit WebViewWindow(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform

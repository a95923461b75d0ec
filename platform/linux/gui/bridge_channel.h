#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/bridge_calls.h"
#include "platform/webview_window.h"

// The bridge between a page and its window: the bound functions, each call from the page and
// the promise it waits on. Functions are bound and called on the window thread; promises are
// made and settled on the GUI thread.
namespace platform::gui {

// The page's promise for one call. Answered on the GUI thread exactly once; if the window
// thread drops the call unanswered (the window ended), the promise is rejected.
class PendingReply {
 public:
  // GUI thread.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Any thread: resolves with the JSON text, or rejects with the error's text.
  void answer(base::Result<std::string> jsonText);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The functions bound into one web view, in the order they were first bound.
class BridgeChannel {
 public:
  // Window thread. Binding a name again replaces its function.
  void bind(const std::string& name, std::vector<ArgType> params, BoundFunction fn);
  // The page script for every name bound so far, once per change of the names (nothing while
  // none is bound). Any thread.
  std::optional<std::string> takeChangedScript();
  // Window thread: one call from the page (its JSON message), answered through reply.
  void call(const std::string& message, PendingReply& reply) const;

 private:
  BridgeCalls calls_;
};

}  // namespace platform::gui

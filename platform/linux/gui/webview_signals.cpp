// Signal handlers of the web-view windows: they run on the GUI thread and hand page calls and
// web-process ends to the window thread.
#include "platform/linux/gui/webview_signals.h"

#include <string>

#include "base/log.h"
#include "platform/linux/gui/bridge_script.h"
#include "platform/navigation_policy.h"

namespace platform::gui {
namespace {

using Impl = WebViewWindow::Impl;
using ImplRef = std::weak_ptr<Impl>;

void freeRef(gpointer data, GClosure*) {
  delete static_cast<ImplRef*>(data);
}

// The weak reference lives on the heap as the signal's data and is freed with the connection.
void connectWeak(gpointer instance, const char* signal, GCallback handler,
                 const std::shared_ptr<Impl>& impl) {
  g_signal_connect_data(instance, signal, handler, new ImplRef(impl), freeRef, GConnectFlags(0));
}

std::shared_ptr<Impl> lockRef(gpointer data) {
  return static_cast<ImplRef*>(data)->lock();
}

void onDestroy(GtkWidget*, gpointer data) {
  auto impl = lockRef(data);
  if (!impl) return;
  impl->forgetWidgets();
  // As on Windows: a destroyed window ends its thread's loop.
  impl->loop->postQuit();
}

std::string messageText(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  return message;
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto impl = lockRef(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (!impl || impl->view == nullptr) return TRUE;  // pending rejects as it goes
  // Only our own page may call native functions.
  const char* uri = webkit_web_view_get_uri(impl->view);
  if (uri == nullptr || !isOwnPage(uri, impl->allowedOrigin)) {
    pending->answer(base::fail("bridge refused for this page"));
    return TRUE;
  }
  std::weak_ptr<Impl> weak = impl;
  impl->loop->post([weak, message = messageText(value), pending] {
    if (auto self = weak.lock()) self->bridge.call(message, *pending);
  });
  return TRUE;
}

std::string requestedAddress(WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return raw != nullptr ? raw : "";
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto impl = lockRef(data);
  const std::string uri = requestedAddress(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The page asked for another window: never a second web view here; the owner decides.
    if (impl && impl->onNewWindow) impl->onNewWindow(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (impl && mayNavigate(uri, impl->allowedOrigin)) {
    webkit_policy_decision_use(decision);
  } else {
    base::logf("[Window] 拒绝导航到外部地址: {}", uri);
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

const char* terminationText(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated";
  }
  return "unknown";
}

// Tells the window thread, which decides what to load.
void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  auto impl = lockRef(data);
  if (!impl) return;
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lock(impl->goneMu);
    fn = impl->onGone;
  }
  if (!fn) return;
  const std::string text = terminationText(reason);
  impl->loop->post([fn = std::move(fn), text] { fn(text); });
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

}  // namespace

void connectBridgeMessages(WebKitUserContentManager* contentManager,
                           const std::shared_ptr<Impl>& impl) {
  const std::string signal =
      std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  connectWeak(contentManager, signal.c_str(), G_CALLBACK(onScriptMessage), impl);
}

void connectViewSignals(WebKitWebView* view, const std::shared_ptr<Impl>& impl) {
  connectWeak(view, "decide-policy", G_CALLBACK(onDecidePolicy), impl);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
  connectWeak(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), impl);
}

void connectWindowDestroy(GtkWidget* window, const std::shared_ptr<Impl>& impl) {
  connectWeak(window, "destroy", G_CALLBACK(onDestroy), impl);
}

}  // namespace platform::gui

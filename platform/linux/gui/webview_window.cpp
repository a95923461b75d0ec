#include "platform/webview_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>

#include "base/log.h"
#include "platform/bridge_args.h"
#include "platform/gui_thread.h"
#include "platform/linux/gui/native_windows.h"
#include "platform/linux/gui/window_loop.h"
#include "platform/stack_trace.h"

namespace platform {
namespace {

constexpr const char* kHandlerName = "vistelBridge";

struct Binding {
  std::vector<ArgType> params;
  BoundFunction fn;
};

// The page's promise for one call. Answered on the GUI thread exactly once; if the window
// thread drops the call unanswered (the window ended), the promise is rejected.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (reply_ != nullptr) answer(base::fail("window closed"));
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Any thread.
  void answer(base::Result<std::string> jsonText) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (reply == nullptr) return;
    (void)postToGuiThread([reply, context, jsonText = std::move(jsonText)] {
      if (jsonText) {
        JSCValue* value = jsc_value_new_string(context, jsonText->c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, jsonText.error().text().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The page side of the bridge: each bound name becomes a function returning the promise of
// one message to the native handler. Arguments travel as JSON text, results come back so.
std::string bridgeScript(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& n : names) {
    if (!list.empty()) list += ',';
    list += base::encodeJson(base::Json(n));
  }
  return "(function(){var h=window.webkit&&window.webkit.messageHandlers&&"
         "window.webkit.messageHandlers." +
         std::string(kHandlerName) + ";if(!h)return;[" + list +
         "].forEach(function(name){window[name]=function(){"
         "var args=Array.prototype.slice.call(arguments);"
         "return h.postMessage(JSON.stringify({name:name,args:args})).then(function(r){"
         "return (r===undefined||r===null||r==='')?null:JSON.parse(r);});};});})();";
}

bool hasAllowedOrigin(const std::string& uri, const std::string& origin) {
  if (origin.empty() || uri.compare(0, origin.size(), origin) != 0) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

// "http://127.0.0.1:8080" -> "http://127.0.0.1".
std::string originWithoutPort(const std::string& origin) {
  const auto hostStart = origin.find("://");
  const auto colon = origin.rfind(':');
  if (hostStart == std::string::npos || colon == std::string::npos || colon <= hostStart) {
    return origin;
  }
  return origin.substr(0, colon);
}

bool isAllowedNavigation(const std::string& uri, const std::string& origin) {
  return uri == "about:blank" || hasAllowedOrigin(uri, origin);
}

}  // namespace

struct WebViewWindow::Impl {
  std::string allowedOrigin;
  std::function<void(const std::string&)> onNewWindow;  // fixed at creation
  std::shared_ptr<gui::WindowLoop> loop;
  NativeHandle handle = 0;  // fixed at creation

  // GUI thread only; null once the window is destroyed.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* contentManager = nullptr;

  std::mutex goneMu;  // guards onGone
  std::function<void(const std::string&)> onGone;

  std::mutex bindMu;  // guards bindings and names
  std::map<std::string, Binding> bindings;
  std::vector<std::string> names;

  // GUI thread: the window is gone (destroyed by us, the user or the X server).
  void forgetWidgets() {
    if (window == nullptr) return;
    gui::unregisterNativeWindow(handle);
    gui::forgetWindowThread(handle);
    window = nullptr;
    view = nullptr;
    if (contentManager != nullptr) {
      g_object_unref(contentManager);
      contentManager = nullptr;
    }
  }

  // Window thread: one call from the page.
  void call(const std::string& message, const std::shared_ptr<PendingReply>& reply) {
    auto parsed = base::parseJson(message);
    if (!parsed || !parsed->is_object() || !parsed->contains("name")) {
      reply->answer(base::fail("malformed bridge message"));
      return;
    }
    const std::string name =
        (*parsed)["name"].is_string() ? (*parsed)["name"].get<std::string>() : std::string();
    Binding binding;
    {
      std::lock_guard lock(bindMu);
      auto it = bindings.find(name);
      if (it == bindings.end()) {
        reply->answer(base::fail("unknown function " + name));
        return;
      }
      binding = it->second;
    }
    const base::Json args = parsed->value("args", base::Json::array());
    auto checked = checkBridgeArgs(name, args, binding.params);
    if (!checked) {
      reply->answer(base::fail(checked.error().text()));
      return;
    }
    base::Result<base::Json> result = base::fail(name + " failed");
    // A failing function rejects its own call and nothing else.
    try {
      result = binding.fn(*checked);
    } catch (const std::exception& e) {
      base::logf("[Window] 桥接函数 {} 失败: {}\n{}", name, e.what(), currentStackTrace());
    }
    if (!result) {
      reply->answer(base::fail(result.error().text()));
      return;
    }
    reply->answer(base::encodeJson(*result));
  }
};

namespace {

using ImplRef = std::weak_ptr<WebViewWindow::Impl>;

gpointer newRef(const std::shared_ptr<WebViewWindow::Impl>& impl) {
  return new ImplRef(impl);
}
void freeRef(gpointer data, GClosure*) {
  delete static_cast<ImplRef*>(data);
}
std::shared_ptr<WebViewWindow::Impl> lockRef(gpointer data) {
  return static_cast<ImplRef*>(data)->lock();
}

void onDestroy(GtkWidget*, gpointer data) {
  auto impl = lockRef(data);
  if (!impl) return;
  impl->forgetWidgets();
  // As on Windows: a destroyed window ends its thread's loop.
  impl->loop->postQuit();
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto impl = lockRef(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (!impl || impl->view == nullptr) return TRUE;  // pending rejects as it goes
  // Only our own page may call native functions.
  const char* uri = webkit_web_view_get_uri(impl->view);
  if (uri == nullptr || !hasAllowedOrigin(uri, impl->allowedOrigin)) {
    pending->answer(base::fail("bridge refused for this page"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  std::weak_ptr<WebViewWindow::Impl> weak = impl;
  impl->loop->post([weak, message = std::move(message), pending] {
    if (auto self = weak.lock()) self->call(message, pending);
  });
  return TRUE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto impl = lockRef(data);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw != nullptr ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The page asked for another window: never a second web view here; the owner decides.
    if (impl && impl->onNewWindow) impl->onNewWindow(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (impl && isAllowedNavigation(uri, impl->allowedOrigin)) {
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

// GUI thread: tells the window thread, which decides what to load.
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

// GUI thread only: the live views that share one web process; a new one relates to any of them.
std::vector<WebKitWebView*>& sharingViews() {
  static auto* views = new std::vector<WebKitWebView*>;
  return *views;
}

void onSharingViewDestroyed(GtkWidget* view, gpointer) {
  std::erase(sharingViews(), WEBKIT_WEB_VIEW(view));
}

base::Result<void> buildWidgets(const std::shared_ptr<WebViewWindow::Impl>& impl, bool share) {
  impl->contentManager = webkit_user_content_manager_new();
  g_signal_connect_data(impl->contentManager, "script-message-with-reply-received::vistelBridge",
                        G_CALLBACK(onScriptMessage), newRef(impl), freeRef, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(impl->contentManager,
                                                                         kHandlerName, nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  WebKitWebView* related = share && !sharingViews().empty() ? sharingViews().front() : nullptr;
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", impl->contentManager,
                              "settings", settings, "related-view", related, nullptr));
  if (share) {
    sharingViews().push_back(WEBKIT_WEB_VIEW(view));
    g_signal_connect(view, "destroy", G_CALLBACK(onSharingViewDestroyed), nullptr);
  }
  g_object_unref(settings);
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(onDecidePolicy), newRef(impl), freeRef,
                        GConnectFlags(0));
  g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated),
                        newRef(impl), freeRef, GConnectFlags(0));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  gtk_widget_realize(window);  // gives the X window without mapping it
  g_signal_connect_data(window, "destroy", G_CALLBACK(onDestroy), newRef(impl), freeRef,
                        GConnectFlags(0));
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  if (gdkWindow == nullptr || !GDK_IS_X11_WINDOW(gdkWindow)) {
    gtk_widget_destroy(window);
    return base::fail("web view window has no X11 window");
  }
  impl->window = window;
  impl->view = WEBKIT_WEB_VIEW(view);
  impl->handle = gdk_x11_window_get_xid(gdkWindow);
  gui::registerNativeWindow(impl->handle, GTK_WINDOW(window));
  gui::setWindowThread(impl->handle, impl->loop->threadId());
  return {};
}

}  // namespace

WebViewWindow::WebViewWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebViewWindow::~WebViewWindow() {
  destroy();
}

base::Result<std::shared_ptr<WebViewWindow>> WebViewWindow::create(const WebViewOptions& options) {
  if (auto r = ensureGuiThread(); !r) return base::failWrap("创建 webview 失败: ", r.error());
  auto impl = std::make_shared<Impl>();
  impl->allowedOrigin = options.allowedOrigin;
  impl->onNewWindow = options.onNewWindow;
  impl->loop = gui::WindowLoop::forCurrentThread();
  base::Result<void> built = base::fail("GUI thread did not run");
  auto ran = runOnGuiThread([&] { built = buildWidgets(impl, options.shareWebProcess); });
  if (!ran) return base::failWrap("创建 webview 失败: ", ran.error());
  if (!built) return base::failWrap("创建 webview 失败: ", built.error());
  return std::shared_ptr<WebViewWindow>(new WebViewWindow(std::move(impl)));
}

NativeHandle WebViewWindow::handle() const {
  return impl_->handle;
}

uint32_t WebViewWindow::threadId() const {
  return impl_->loop->threadId();
}

void WebViewWindow::setTitle(const std::string& title) {
  (void)runOnGuiThread([&] {
    if (impl_->window != nullptr) gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str());
  });
}

base::Result<void> WebViewWindow::bind(const std::string& name, std::vector<ArgType> params,
                                       BoundFunction fn) {
  std::string script;
  {
    std::lock_guard lock(impl_->bindMu);
    if (!impl_->bindings.contains(name)) impl_->names.push_back(name);
    impl_->bindings[name] = Binding{std::move(params), std::move(fn)};
    script = bridgeScript(impl_->names);
  }
  base::Result<void> result = base::fail("web view destroyed");
  auto ran = runOnGuiThread([&] {
    if (impl_->contentManager == nullptr) return;
    // One script defines every bound name; replace it so a later bind is included.
    // Injection patterns carry no port; the handler checks the exact origin of each call.
    const std::string allow = originWithoutPort(impl_->allowedOrigin) + "/*";
    const char* allowList[] = {allow.c_str(), nullptr};
    WebKitUserScript* userScript =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_remove_all_scripts(impl_->contentManager);
    webkit_user_content_manager_add_script(impl_->contentManager, userScript);
    webkit_user_script_unref(userScript);
    result = {};
  });
  if (!ran) return ran;
  return result;
}

base::Result<void> WebViewWindow::navigate(const std::string& url) {
  std::weak_ptr<Impl> weak = impl_;
  return postToGuiThread([weak, url] {
    auto impl = weak.lock();
    if (impl && impl->view != nullptr) webkit_web_view_load_uri(impl->view, url.c_str());
  });
}

base::Result<void> WebViewWindow::reload() {
  std::weak_ptr<Impl> weak = impl_;
  return postToGuiThread([weak] {
    auto impl = weak.lock();
    if (impl && impl->view != nullptr) webkit_web_view_reload(impl->view);
  });
}

void WebViewWindow::onWebProcessGone(std::function<void(const std::string& reason)> fn) {
  std::lock_guard lock(impl_->goneMu);
  impl_->onGone = std::move(fn);
}

base::Result<void> WebViewWindow::evaluate(const std::string& script) {
  base::Result<void> result = base::fail("web view destroyed");
  auto ran = runOnGuiThread([&] {
    if (impl_->view == nullptr) return;
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    result = {};
  });
  if (!ran) return ran;
  return result;
}

base::Result<void> WebViewWindow::dispatch(std::function<void()> fn) {
  if (!impl_->loop->post(std::move(fn))) return base::fail("window thread has ended");
  return {};
}

void WebViewWindow::run() {
  impl_->loop->run();
}

void WebViewWindow::destroy() {
  (void)runOnGuiThread([impl = impl_] {
    if (impl->window == nullptr) return;
    GtkWidget* window = impl->window;
    impl->forgetWidgets();
    gtk_widget_destroy(window);
  });
}

}  // namespace platform

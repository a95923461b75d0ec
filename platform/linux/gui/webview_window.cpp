// The web-view window and its life, from creation to destruction: its widgets live on the GUI
// thread, its owner calls it from the window thread (or any thread where said).
#include "platform/webview_window.h"

#include <gdk/gdkx.h>

#include <condition_variable>
#include <mutex>

#include "platform/gui_thread.h"
#include "platform/linux/gui/acceleration_policy.h"
#include "platform/linux/gui/bridge_script.h"
#include "platform/linux/gui/native_windows.h"
#include "platform/linux/gui/shared_web_process.h"
#include "platform/linux/gui/webview_signals.h"
#include "platform/linux/gui/webview_state.h"
#include "platform/navigation_policy.h"

namespace platform {
namespace {

using Impl = WebViewWindow::Impl;

// The caller owns the returned reference; it is kept in impl and dropped by forgetWidgets. The
// signal is connected before the handler name is registered, so no message can arrive while nobody
// listens.
WebKitUserContentManager* makeContentManager(const std::shared_ptr<Impl>& impl) {
  WebKitUserContentManager* contentManager = webkit_user_content_manager_new();
  gui::connectBridgeMessages(contentManager, impl);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      contentManager, gui::kBridgeHandlerName, nullptr);
  return contentManager;
}

// With share, the first view finds nobody to relate to and gets a web process of its own; later
// ones relate to a live member. The related view can only be given at construction, hence
// g_object_new with properties.
GtkWidget* makeView(const std::shared_ptr<Impl>& impl, bool share) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  gui::chooseAcceleration(settings);
  WebKitWebView* related = share ? gui::viewToShareWith() : nullptr;
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", impl->contentManager,
                              "settings", settings, "related-view", related, nullptr));
  // Joined only after construction, so the lookup above cannot return the view being made.
  if (share) gui::joinSharedWebProcess(WEBKIT_WEB_VIEW(view));
  g_object_unref(settings);
  gui::connectViewSignals(WEBKIT_WEB_VIEW(view), impl);
  return view;
}

// GUI thread: the hidden toplevel with its view, realized so that it has an X window.
base::Result<void> buildWidgets(const std::shared_ptr<Impl>& impl, bool share) {
  // Stored before makeView, which reads it from impl.
  impl->contentManager = makeContentManager(impl);
  GtkWidget* view = makeView(impl, share);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  gtk_widget_realize(window);  // gives the X window without mapping it
  gui::connectWindowDestroy(window, impl);
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  if (gdkWindow == nullptr || !GDK_IS_X11_WINDOW(gdkWindow)) {
    gtk_widget_destroy(window);
    return base::fail("web view window has no X11 window");
  }
  // Filled in only once the X11 window is certain: a non-null window tells the other methods that
  // the widgets are live.
  impl->window = window;
  impl->view = WEBKIT_WEB_VIEW(view);
  // Not reset when the window goes, so handle() still returns the old id afterwards.
  impl->handle = gdk_x11_window_get_xid(gdkWindow);
  gui::registerNativeWindow(impl->handle, GTK_WINDOW(window));
  gui::setWindowThread(impl->handle, impl->loop->threadId());
  return {};
}

// One awaited script: the engine's answer may come after its caller stopped waiting.
struct Awaited {
  std::mutex mu;  // guards done and failure
  std::condition_variable settled;
  bool done = false;
  // Empty means success to evaluateAwaited.
  std::string failure;
};

// GUI thread: the engine's answer to an awaited script.
void onAwaitedSettled(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back the heap-held reference that evaluateAwaited passed as user data, and frees it on
  // return.
  std::unique_ptr<std::shared_ptr<Awaited>> awaited(static_cast<std::shared_ptr<Awaited>*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  // Declared after awaited, so the mutex is unlocked before what may be the last reference to it
  // is dropped, as happens when the caller has timed out.
  std::lock_guard lock((*awaited)->mu);
  (*awaited)->done = true;
  if (error != nullptr) {
    (*awaited)->failure = error->message;
    g_error_free(error);
  }
  (*awaited)->settled.notify_all();
}

}  // namespace

// Runs once in effect: destroy() calls it first, then the toolkit's destroy signal calls it again
// and the null window ends that second call.
void Impl::forgetWidgets() {
  if (window == nullptr) return;
  gui::unregisterNativeWindow(handle);
  gui::forgetWindowThread(handle);
  window = nullptr;
  view = nullptr;
  // The widget pointers belong to the GUI thread; this flag is what other threads can read
  // instead.
  gone = true;
  if (contentManager != nullptr) {
    g_object_unref(contentManager);
    contentManager = nullptr;
  }
}

void Impl::installBridgeScript() {
  // Checked before the script is taken: taking it marks the change as delivered, so a script taken
  // without a manager would be lost.
  if (contentManager == nullptr) return;
  auto script = bridge.takeChangedScript();
  if (!script) return;
  // One script defines every bound name. Injection patterns carry no port; the handler checks
  // the exact origin of each call.
  const std::string allow = gui::bridgeInjectionPattern(allowedOrigin);
  const char* allowList[] = {allow.c_str(), nullptr};
  WebKitUserScript* userScript =
      webkit_user_script_new(script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  // The new script covers the earlier names too, so it replaces the old one instead of running
  // beside it.
  webkit_user_content_manager_remove_all_scripts(contentManager);
  webkit_user_content_manager_add_script(contentManager, userScript);
  webkit_user_script_unref(userScript);
}

WebViewWindow::WebViewWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebViewWindow::~WebViewWindow() {
  destroy();
}

// Call it on the thread that will later call run(), since the loop made here belongs to the
// calling thread. It blocks until the widgets exist, which is why the GUI task may capture locals
// by reference.
base::Result<std::shared_ptr<WebViewWindow>> WebViewWindow::create(const WebViewOptions& options) {
  if (auto r = ensureGuiThread(); !r) return base::failWrap("创建 webview 失败: ", r.error());
  auto impl = std::make_shared<Impl>();
  impl->allowedOrigin = options.allowedOrigin;
  impl->onNewWindow = options.onNewWindow;
  impl->loop = gui::WindowLoop::forCurrentThread();
  // Stays a failure if the task throws: runTask swallows the exception and runOnGuiThread still
  // reports success.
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
  // Reads gone, not view, because this runs off the GUI thread.
  if (impl_->gone) return base::fail("web view destroyed");
  // The page script is put in place by the first navigation, once for every bound name.
  impl_->bridge.bind(name, std::move(params), std::move(fn));
  return {};
}

// Success means only that the load was queued. The weak reference lets the window go meanwhile;
// the task then does nothing.
base::Result<void> WebViewWindow::navigate(const std::string& url) {
  std::weak_ptr<Impl> weak = impl_;
  return postToGuiThread([weak, url] {
    auto impl = weak.lock();
    if (!impl || impl->view == nullptr) return;
    // Must precede the load, as the script is injected at document start.
    impl->installBridgeScript();
    webkit_web_view_load_uri(impl->view, url.c_str());
  });
}

base::Result<void> WebViewWindow::reload() {
  std::weak_ptr<Impl> weak = impl_;
  return postToGuiThread([weak] {
    auto impl = weak.lock();
    if (!impl || impl->view == nullptr) return;
    // Names bound since the last load reach the page here.
    impl->installBridgeScript();
    webkit_web_view_reload(impl->view);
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
    // Length -1 means null-terminated text. With no callback, an error inside the script goes
    // unreported; success means it was handed to the engine.
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    result = {};
  });
  if (!ran) return ran;
  return result;
}

// Blocks the caller for up to limit. Not for the GUI thread, whose loop delivers the answer. On
// the window thread, a script that awaits a bound function cannot settle, because that call waits
// in the loop this thread is not running.
base::Result<void> WebViewWindow::evaluateAwaited(const std::string& body,
                                                  std::chrono::milliseconds limit) {
  auto awaited = std::make_shared<Awaited>();
  bool started = false;
  auto ran = runOnGuiThread([&] {
    if (impl_->view == nullptr) return;
    webkit_web_view_call_async_javascript_function(impl_->view, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, onAwaitedSettled,
                                                   new std::shared_ptr<Awaited>(awaited));
    started = true;
  });
  if (!ran) return ran;
  if (!started) return base::fail("web view destroyed");
  std::unique_lock lock(awaited->mu);
  // The predicate covers an answer that came before the wait began. With a limit of 500 ms and an
  // answer after 800 ms, this fails at 500 and the late callback writes into state its own
  // reference keeps alive.
  if (!awaited->settled.wait_for(lock, limit, [&] { return awaited->done; })) {
    return base::fail("script not settled in time");
  }
  if (!awaited->failure.empty()) return base::fail(awaited->failure);
  return {};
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
    // Saved first, because forgetWidgets clears the field.
    GtkWidget* window = impl->window;
    impl->forgetWidgets();
    // Emits the destroy signal, whose handler ends the window thread's loop.
    gtk_widget_destroy(window);
  });
}

}  // namespace platform

/*
 * Drives one page target over the DevTools protocol and presents it through the WebView2
 * interface. create makes the window, and attach then opens the target in a chain of replies; from
 * there commands leave through call, and replies and events come back by way of the view's task
 * window. onEvent turns protocol events into the host's navigation, message and failure events,
 * while screencast, onFrame and paint bring the picture to the window. Two fields tie this
 * together: closed_ stops late events, and pendingNavigation_ holds the id of the navigation
 * awaiting completion, or 0.
 */
#include "web_view.h"

#include "../webview2_loader_double/channel.h"
#include "../webview2_loader_double/event_log.h"
#include "../webview2_loader_double/thread_tasks.h"
#include "page_shim.h"
#include "picture.h"
#include "test_hooks.h"
#include "view_window.h"

namespace webview2_chromium {
namespace {

using webview2_double::fromUtf8;
using webview2_double::logEvent;
using webview2_double::toUtf8;

const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Addresses the engine takes: a scheme, a colon, something after it.
bool isAbsoluteAddress(const std::wstring& uri) {
  const size_t colon = uri.find(L':');
  // "about:blank" passes; ":x", "http:" and "example" fail here, having no scheme, nothing after
  // the colon or no colon.
  if (colon == 0 || colon == std::wstring::npos || colon + 1 == uri.size()) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!iswalnum(uri[i]) && uri[i] != L'+' && uri[i] != L'-' && uri[i] != L'.') return false;
  }
  // A scheme may contain digits but must begin with a letter, so "1a:b" is refused here.
  return iswalpha(uri[0]);
}

// What ExecuteScript answers: the script's value as JSON, null when it has none.
std::wstring scriptResult(const Json& result) {
  // A script that throws answers like one without a value; callers that must tell them apart look
  // at exceptionDetails themselves.
  if (result.contains("exceptionDetails")) return L"null";
  const Json& value = result.value("result", Json::object());
  if (!value.contains("value")) return L"null";
  // Written as JSON text, so a string keeps its quotes: the value abc becomes "abc", while 3 stays
  // 3.
  return fromUtf8(value["value"].dump());
}

}  // namespace

// Takes the task window of the constructing thread, so a view must be created on the thread that
// is to receive its replies and events.
WebView::WebView() : taskWindow_(webview2_double::threadTaskWindow()) {}

// Once attached, a view is kept alive by its listeners until close removes them. This call covers
// a view that never got that far; after an earlier close it does nothing.
WebView::~WebView() {
  close();
}

Ref<WebView> WebView::create(HWND parent, std::shared_ptr<DevTools> browser,
                             std::function<void(HRESULT)> ready) {
  Ref<WebView> view(new WebView());
  // Set before the first early return, because the destructor's close already uses the browser.
  view->browser_ = std::move(browser);
  view->viewWindow_ = createViewWindow(parent, view.get());
  // ready is not called on this path; the caller has to answer for the empty result itself.
  if (!view->viewWindow_) return {};
  view->settings_ =
      Ref<webview2_double::Settings>(new webview2_double::Settings(view->viewWindow_));
  view->attach(std::move(ready));
  return view;
}

// Derived from the window, so it names the view only while viewWindow_ is set. The listener keys
// are built from it too.
std::string WebView::name() const {
  return webview2_double::viewName(viewWindow_);
}

// Sends to this target's session. While session_ is empty the command would address the browser
// itself, which is what the calls that pass "" do on purpose.
void WebView::call(const std::string& method, Json params, Reply reply) {
  browser_->call(method, std::move(params), session_, taskWindow_, std::move(reply));
}

// A page target of its own, attached in flat mode; the shim goes in before any script the host
// adds, and every top-level document request waits for the host's NavigationStarting.
void WebView::attach(std::function<void(HRESULT)> ready) {
  Ref<WebView> self(this);
  const std::string key = "browser " + name();
  // The listener's reference to the view forms a cycle through the browser, and close breaks it by
  // unlistening.
  browser_->listen(key, "", taskWindow_, [self](const Json& m) { self->onBrowserEvent(m); });
  // Discovery makes the browser report targets as they appear and change, which is how
  // onBrowserEvent learns of the windows a page opens.
  browser_->call("Target.setDiscoverTargets", {{"discover", true}}, "", taskWindow_);
  browser_->call(
      "Target.createTarget", {{"url", "about:blank"}}, "", taskWindow_,
      [self, ready](const Json& made, const std::string& error) {
        // close may have run while the command was under way, so closed_ is tested again in each
        // reply of this chain.
        if (!error.empty() || self->closed_) return ready(E_FAIL);
        self->targetId_ = made.value("targetId", "");
        // With flatten, the target's messages travel on the browser's own connection, marked with
        // a session id, so call can address them directly.
        self->browser_->call(
            "Target.attachToTarget", {{"targetId", self->targetId_}, {"flatten", true}}, "",
            self->taskWindow_, [self, ready](const Json& attached, const std::string& error) {
              if (!error.empty() || self->closed_) return ready(E_FAIL);
              self->session_ = attached.value("sessionId", "");
              // Registered before the domains are enabled, as enabling them already starts the
              // events.
              self->browser_->listen("session " + self->name(), self->session_, self->taskWindow_,
                                     [self](const Json& m) { self->onEvent(m); });
              self->call("Page.enable");
              self->call("Runtime.enable");
              self->call("Inspector.enable");
              // Added ahead of the shim, which gives up when it finds no such function in the
              // page.
              self->call("Runtime.addBinding", {{"name", kPostBinding}});
              self->call("Page.addScriptToEvaluateOnNewDocument", {{"source", kPageShim}});
              // Comes last, and its reply ends the setup: ready reports success only once document
              // requests are being paused, so the host's first navigation raises its starting
              // event.
              self->call("Fetch.enable",
                         {{"patterns", Json::array({{{"resourceType", "Document"}}})}},
                         [self, ready](const Json&, const std::string& error) {
                           logEvent("target " + self->name() + " " + self->targetId_);
                           ready(error.empty() && !self->closed_ ? S_OK : E_FAIL);
                         });
            });
      });
}

void WebView::onEvent(const Json& message) {
  if (closed_) return;
  const std::string method = message.value("method", "");
  const Json params = message.value("params", Json::object());
  if (method == "Fetch.requestPaused") {
    onRequestPaused(params);
  } else if (method == "Page.screencastFrame") {
    onFrame(params);
  } else if (method == "Runtime.bindingCalled") {
    onBinding(params);
  } else if (method == "Runtime.executionContextCreated") {
    const Json context = params.value("context", Json::object());
    const Json aux = context.value("auxData", Json::object());
    // A page's top frame has the same id as its target. isDefault leaves out isolated worlds, so
    // only scripts of the page proper may post messages to the host.
    if (aux.value("frameId", "") == targetId_ && aux.value("isDefault", false)) {
      mainContexts_.insert(context.value("id", 0));
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    mainContexts_.erase(params.value("executionContextId", 0));
  } else if (method == "Runtime.executionContextsCleared") {
    mainContexts_.clear();
  } else if (method == "Page.frameNavigated") {
    const Json frame = params.value("frame", Json::object());
    // A frame without a parent is the top one. reloadUri_ is a second copy because failProcess
    // clears documentUri_, and Reload still needs the address afterwards.
    if (!frame.contains("parentId")) {
      documentUri_ = fromUtf8(frame.value("url", ""));
      reloadUri_ = documentUri_;
      logEvent("document " + name(), documentUri_);
    }
  } else if (method == "Page.navigatedWithinDocument") {
    // The page changed its address without loading, for instance by a fragment, so later messages
    // carry the new address as their source.
    if (params.value("frameId", "") == targetId_) documentUri_ = fromUtf8(params.value("url", ""));
  } else if (method == "Page.loadEventFired") {
    // A load event with no navigation pending raises nothing for the host.
    if (pendingNavigation_) completeNavigation(TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  } else if (method == "Inspector.targetCrashed") {
    failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  } else if (method == kBrowserLost) {
    failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  }
}

void WebView::onBrowserEvent(const Json& message) {
  if (closed_) return;
  const std::string method = message.value("method", "");
  // The loss of the browser is handled in one place, together with the session's events.
  if (method == kBrowserLost) return onEvent(message);
  const Json info = message.value("params", Json::object()).value("targetInfo", Json::object());
  const std::string target = info.value("targetId", "");
  const std::string url = info.value("url", "");
  // The views share one browser, so its target events reach each of them; the opener's id picks
  // out the pages that this view's own page opened.
  if (method == "Target.targetCreated" && !targetId_.empty() &&
      info.value("openerId", "") == targetId_ && info.value("type", "") == "page") {
    // The address may come only with the target's first change.
    if (url.empty() || url == "about:blank") {
      openedTargets_.insert(target);
    } else {
      newWindow(target, url);
    }
  } else if (method == "Target.targetInfoChanged" && openedTargets_.count(target) && !url.empty()) {
    // Forgotten before the host is asked, so further changes of the same target do not raise a
    // second request.
    openedTargets_.erase(target);
    newWindow(target, url);
  }
}

// A window the page opened never gets to load anything it asks for; the host's handler decides
// what becomes of the address, and a window it leaves unhandled is one the double cannot show.
void WebView::newWindow(const std::string& targetId, const std::string& url) {
  browser_->call("Target.closeTarget", {{"targetId", targetId}}, "", taskWindow_);
  Ref<webview2_double::NewWindowArgs> args(new webview2_double::NewWindowArgs(fromUtf8(url)));
  newWindowRequested_.raise(this, args.get());
  // Read after raise, when the handlers have had their chance to mark the request as handled.
  logEvent("new-window " + name() + " " + (args->handled() ? "handled" : "unhandled"),
           fromUtf8(url));
}

void WebView::onRequestPaused(const Json& params) {
  const std::string request = params.value("requestId", "");
  const std::string url = params.value("request", Json::object()).value("url", "");
  // Documents of inner frames are paused as well. They raise no event here but must still be
  // continued, or they would hang.
  if (params.value("frameId", "") != targetId_) {
    call("Fetch.continueRequest", {{"requestId", request}});
    return;
  }
  const UINT64 id = ++lastNavigation_;
  logEvent("navigation-starting " + name() + " " + std::to_string(id), fromUtf8(url));
  Ref<webview2_double::NavigationStartingArgs> args(
      new webview2_double::NavigationStartingArgs(fromUtf8(url), id, TRUE));
  navigationStarting_.raise(this, args.get());
  // A handler may close the view. Its target is being closed then, so the request needs no answer.
  if (closed_) return;
  // The older navigation is completed before its id is overwritten. If 4 is pending when 5 starts,
  // the host hears that 5 is starting, then that 4 was cancelled, and 5 becomes the pending one.
  if (pendingNavigation_)
    completeNavigation(FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  // Set for a cancelled navigation too, because completeNavigation takes the id from here.
  pendingNavigation_ = id;
  if (args->cancelled()) {
    logEvent("navigation-cancelled " + name() + " " + std::to_string(id));
    call("Fetch.failRequest", {{"requestId", request}, {"errorReason", "Aborted"}});
    completeNavigation(FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    return;
  }
  call("Fetch.continueRequest", {{"requestId", request}});
}

void WebView::completeNavigation(BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS error) {
  // Cleared before the event is raised, so a handler that calls back into the view does not find
  // the finished navigation still pending.
  const UINT64 id = std::exchange(pendingNavigation_, 0);
  logEvent("navigation-completed " + name() + " " + std::to_string(id) + " " +
           std::to_string(success) + " " + std::to_string(error));
  Ref<webview2_double::NavigationCompletedArgs> args(
      new webview2_double::NavigationCompletedArgs(id, success, error));
  navigationCompleted_.raise(this, args.get());
}

void WebView::onBinding(const Json& params) {
  // The page may have other bindings; the shim's is the one that carries web messages.
  if (params.value("name", "") != kPostBinding) return;
  // Messages of frames go to the frames' own events, which the host does not use.
  if (!mainContexts_.count(params.value("executionContextId", 0))) return;
  const std::wstring json = fromUtf8(params.value("payload", ""));
  // The address is empty before the first document and after a process failure; a message then has
  // no source to report. Such messages are logged as dropped, like those sent while web messages
  // are disabled.
  if (documentUri_.empty() || !settings_->webMessagesEnabled()) {
    logEvent("page-message-dropped " + name(), json);
    return;
  }
  logEvent("page-message " + name(), json);
  Ref<webview2_double::WebMessageArgs> args(
      new webview2_double::WebMessageArgs(documentUri_, json));
  webMessageReceived_.raise(this, args.get());
}

void WebView::onFrame(const Json& params) {
  // Acknowledged before decoding and whatever its outcome, since the browser stops sending frames
  // when acknowledgements stay away.
  call("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}});
  if (!decodeFrame(params.value("data", ""), pixels_, pictureWidth_, pictureHeight_)) return;
  ::InvalidateRect(viewWindow_, nullptr, FALSE);
}

void WebView::paint(HDC dc, const RECT& area) {
  // No frame has arrived yet, so the view shows a blank page.
  if (pixels_.empty()) {
    ::FillRect(dc, &area, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    return;
  }
  // The picture is stretched to the view's size, so a frame taken before a resize still fills the
  // view until the next one comes. Without a size it is drawn at its own.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = pictureWidth_;
  info.bmiHeader.biHeight = -pictureHeight_;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  ::StretchDIBits(dc, 0, 0, width_ > 0 ? width_ : pictureWidth_,
                  height_ > 0 ? height_ : pictureHeight_, 0, 0, pictureWidth_, pictureHeight_,
                  pixels_.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

void WebView::input(const char* method, Json params) {
  // Input that arrives before the target is attached is dropped, as call would send it without a
  // session.
  if (usable() && !session_.empty()) call(method, std::move(params));
}

// The page sees the focus its window has.
void WebView::onFocusChanged(bool focused) {
  if (usable() && !session_.empty())
    call("Emulation.setFocusEmulationEnabled", {{"enabled", focused}});
}

void WebView::resize(int width, int height) {
  if (!usable()) return;
  width_ = width;
  height_ = height;
  // An empty view sends no metrics but still reaches screencast below, which stops the frames.
  if (width > 0 && height > 0) {
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
  }
  screencast();
}

void WebView::setVisible(bool visible) {
  if (!usable()) return;
  // Stored first, because screencast decides by it whether frames are wanted.
  visible_ = visible;
  ::ShowWindow(viewWindow_, visible ? SW_SHOWNA : SW_HIDE);
  screencast();
}

// Frames are asked for at the view's size, and only while it can be seen.
void WebView::screencast() {
  if (session_.empty()) return;
  // The size limits are fixed when a cast starts, so a running one is stopped and started anew.
  // After 800 by 600 becomes 1024 by 768, the new cast asks for frames of up to 1024 by 768; a
  // hidden view stays stopped.
  if (casting_) call("Page.stopScreencast");
  casting_ = visible_ && width_ > 0 && height_ > 0;
  if (!casting_) return;
  call("Page.startScreencast", {{"format", "jpeg"},
                                {"quality", 90},
                                {"maxWidth", width_},
                                {"maxHeight", height_},
                                {"everyNthFrame", 1}});
}

void WebView::focus() {
  if (usable()) ::SetFocus(viewWindow_);
}

void WebView::onWindowDestroyed() {
  // The window is already going, so the handle is dropped and close does not destroy it again.
  viewWindow_ = nullptr;
}

void WebView::close() {
  if (closed_) return;
  // Set before anything else, so a call that comes back in during the teardown returns at once and
  // late events are ignored.
  closed_ = true;
  logEvent("closed " + name());
  // The keys contain the view's name, so both listeners are removed while viewWindow_ is still
  // set.
  browser_->unlisten("browser " + name());
  browser_->unlisten("session " + name());
  // The id is empty when the view closes before its target's creation was answered.
  if (!targetId_.empty()) {
    browser_->call("Target.closeTarget", {{"targetId", targetId_}}, "", taskWindow_);
  }
  // The member is already null while DestroyWindow sends its messages.
  if (const HWND window = std::exchange(viewWindow_, nullptr)) destroyViewWindow(window);
  // The host's handlers often hold the host's objects; letting go of them breaks the cycle.
  navigationStarting_.clear();
  navigationCompleted_.clear();
  webMessageReceived_.clear();
  newWindowRequested_.clear();
  processFailed_.clear();
}

void WebView::failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  logEvent("process-failed " + name() + " " + std::to_string(kind));
  // With no address and no contexts, page messages are not passed on until a new document has
  // loaded. reloadUri_ is kept for Reload.
  documentUri_.clear();
  mainContexts_.clear();
  // Only the browser's end sets this; a renderer that exited can be replaced by loading again.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) lost_ = true;
  Ref<webview2_double::ProcessFailedArgs> args(new webview2_double::ProcessFailedArgs(kind));
  processFailed_.raise(this, args.get());
}

void WebView::doTestAction(ULONG_PTR action, const std::wstring& argument) {
  if (!usable()) return;
  if (action == kEvaluate) return evaluateForTest(argument, true);
  if (action == kEvaluateWithoutGesture) return evaluateForTest(argument, false);
  if (action != static_cast<ULONG_PTR>(webview2_double::PageAction::ProcessFailed)) return;
  // The argument is the number of a failure kind. The failure is brought about for real, and
  // failProcess runs once the protocol reports it, so tests take the same path as a true crash.
  switch (_wtoi(argument.c_str())) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      call("Page.crash");
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      browser_->kill();
      break;
    default:
      break;
  }
}

void WebView::evaluateForTest(const std::wstring& script, bool userGesture) {
  // Held by the reply, which needs the view's name when the script's value arrives, perhaps long
  // after this call.
  Ref<WebView> self(this);
  call("Runtime.evaluate",
       {{"expression", toUtf8(script)},
        {"awaitPromise", true},
        {"returnByValue", true},
        {"userGesture", userGesture}},
       [self](const Json& result, const std::string& error) {
         std::string text = error.empty() ? toUtf8(scriptResult(result)) : "error: " + error;
         // Replaces the "null" that scriptResult gives for a script that threw. A thrown
         // Error("x") is logged with the protocol's short text followed by the exception's
         // description.
         if (result.contains("exceptionDetails")) {
           text = "error: " + result["exceptionDetails"].value("text", "") + " " +
                  result["exceptionDetails"]
                      .value("exception", Json::object())
                      .value("description", "");
         }
         logEvent("evaluated " + self->name(), fromUtf8(text));
       });
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  if (!usable()) return kInvalidState;
  // Null is tested first, as a string cannot be built from it.
  if (!uri || !isAbsoluteAddress(uri)) return E_INVALIDARG;
  Ref<WebView> self(this);
  call("Page.navigate", {{"url", toUtf8(uri)}},
       [self](const Json& result, const std::string& error) {
         // A navigation can fail in two ways: the command itself is refused, or it succeeds and
         // its result carries an errorText.
         const std::string failed = error.empty() ? result.value("errorText", "") : error;
         // A navigation the host cancelled was completed in onRequestPaused and left nothing
         // pending, so its aborted reply does not raise a second completion.
         if (!failed.empty() && self->pendingNavigation_ && !self->closed_) {
           self->completeNavigation(FALSE, failed == "net::ERR_ABORTED"
                                               ? COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
                                               : COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
         }
       });
  return S_OK;
}

// Loads the last document again, also after its renderer failed.
HRESULT WebView::Reload() {
  if (!usable()) return kInvalidState;
  logEvent("reload " + name());
  // Nothing has been loaded yet, so there is nothing to repeat and the call still succeeds.
  if (reloadUri_.empty()) return S_OK;
  return Navigate(reloadUri_.c_str());
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (!usable()) return kInvalidState;
  if (!javaScript) return E_INVALIDARG;
  logEvent("script " + name(), javaScript);
  Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
  call("Page.addScriptToEvaluateOnNewDocument", {{"source", toUtf8(javaScript)}},
       [done](const Json& result, const std::string& error) {
         if (!done) return;
         // The protocol's own identifier is handed to the host, so
         // RemoveScriptToExecuteOnDocumentCreated can pass it back unchanged.
         const std::wstring id = fromUtf8(result.value("identifier", ""));
         done->Invoke(error.empty() ? S_OK : E_FAIL, error.empty() ? id.c_str() : nullptr);
       });
  return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  if (!id) return E_INVALIDARG;
  // On a view that is not usable nothing is sent, and the call still succeeds.
  if (usable()) call("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", toUtf8(id)}});
  return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* h) {
  if (!usable()) return kInvalidState;
  if (!javaScript) return E_INVALIDARG;
  logEvent("execute-script " + name(), javaScript);
  Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(h);
  // Unlike evaluateForTest, this neither awaits a promise nor claims a user gesture, so a script
  // ending in a promise does not answer with its settled value.
  call("Runtime.evaluate", {{"expression", toUtf8(javaScript)}, {"returnByValue", true}},
       [done](const Json& result, const std::string& error) {
         if (!done) return;
         // E_FAIL stands for a failed command. A script that throws answers S_OK with "null". The
         // text lives only until Invoke returns.
         done->Invoke(error.empty() ? S_OK : E_FAIL, scriptResult(result).c_str());
       });
  return S_OK;
}

// The JSON is pasted in as a JavaScript expression, so callers must pass valid JSON: {"a":1}
// becomes the argument of the deliver function. The test before the call skips documents in which
// the shim did not install it.
void WebView::deliver(const std::wstring& json) {
  call("Runtime.evaluate", {{"expression", std::string("window.") + kDeliver + "&&window." +
                                               kDeliver + "(" + toUtf8(json) + ")"}});
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR webMessageAsJson) {
  if (!usable()) return kInvalidState;
  if (!webMessageAsJson) return E_INVALIDARG;
  // Parsed without exceptions and only as a check: text that is not JSON would end up as script
  // code in deliver.
  if (Json::parse(toUtf8(webMessageAsJson), nullptr, false).is_discarded()) return E_INVALIDARG;
  logEvent("host-message-json " + name(), webMessageAsJson);
  // With web messages disabled the message is logged but not delivered, and the host still gets
  // S_OK.
  if (settings_->webMessagesEnabled()) deliver(webMessageAsJson);
  return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR webMessageAsString) {
  if (!usable()) return kInvalidState;
  if (!webMessageAsString) return E_INVALIDARG;
  logEvent("host-message-string " + name(), webMessageAsString);
  if (settings_->webMessagesEnabled()) {
    // Serialising adds the quotes and escapes, so the text hi reaches the page as the string "hi"
    // and never as code.
    deliver(fromUtf8(Json(toUtf8(webMessageAsString)).dump()));
  }
  return S_OK;
}

HRESULT WebView::get_BrowserProcessId(UINT32* value) {
  if (!value) return E_POINTER;
  *value = browser_->processId();
  return S_OK;
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  if (!settings) return E_POINTER;
  *settings = settings_.get();
  // By COM's rules the caller gets a reference of its own, which it must release.
  settings_->AddRef();
  return S_OK;
}

}  // namespace webview2_chromium

// A WebView2 web view in a window: its settings, the navigation rules, the bridge over web
// messages, new-window requests and process failures. Window thread only; the engine's handlers
// hold the view's state weakly, as the engine may answer after the view is gone.
#include <windows.h>

#include <WebView2.h>

#include <memory>

#include "base/json.h"
#include "base/log.h"
#include "platform/navigation_policy.h"
#include "platform/windows/gui/engine_view.h"
#include "platform/windows/gui/webview2/bridge_page_script.h"
#include "platform/windows/gui/webview2/engine_start.h"
#include "platform/windows/win_text.h"

namespace platform::win {
namespace {

// Takes over a string the engine allocated: copies it to narrow text and frees it. Null gives an
// empty string, and CoTaskMemFree accepts null, so callers may pass what a failed getter left
// behind.
std::string takeText(LPWSTR text) {
  std::string value = text != nullptr ? narrow(text) : std::string();
  ::CoTaskMemFree(text);
  return value;
}

// What the engine's handlers reach.
struct ViewState : std::enable_shared_from_this<ViewState> {
  EngineSetup setup;
  HWND window = nullptr;
  ComRef<ICoreWebView2Environment> environment;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> core;
  std::wstring scriptId;              // the bridge script in place, if any
  bool scriptAdding = false;          // a new one is being put in place
  std::function<void()> afterScript;  // the latest navigation, waiting for it
  bool visible = true;                // what the controller was last told (it starts visible)
  bool loadedUnseen = false;          // a page was loaded while the window was not on screen
  bool browserExited = false;         // the engine has let go of the user data folder

  void withBridgeScript(std::function<void()> then);
  void answerCall(const std::string& source, const std::string& message);
};

using WeakState = std::weak_ptr<ViewState>;

// Runs then once the page script for every bound name is in place for the next document.
void ViewState::withBridgeScript(std::function<void()> then) {
  // Only the newest step is kept: if pages A and B are requested while the script is being added,
  // B replaces A and A is never loaded.
  if (scriptAdding) {
    afterScript = std::move(then);
    return;
  }
  // No value means the bound names have not changed since they were last taken, so the script in
  // place still fits and the step runs at once, before this function returns.
  auto names = setup.bridge->takeChangedNames();
  if (!names) {
    then();
    return;
  }
  // The new script replaces the old one; with both registered, each new document would run the two
  // of them. core must be set here, which load() checks before it calls.
  if (!scriptId.empty()) core->RemoveScriptToExecuteOnDocumentCreated(scriptId.c_str());
  scriptId.clear();
  scriptAdding = true;
  afterScript = std::move(then);
  // The engine may answer after the view has gone, so the handler holds no owning reference and
  // does nothing if the state cannot be locked.
  WeakState weak = weak_from_this();
  auto done =
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [weak](HRESULT result, LPCWSTR id) {
            auto self = weak.lock();
            if (!self) return S_OK;
            // Cleared before the waiting step runs; otherwise a navigation started from that step
            // would be parked with no completion left to release it.
            self->scriptAdding = false;
            if (SUCCEEDED(result) && id != nullptr) {
              self->scriptId = id;
            } else {
              base::logf("[Window] 桥接脚本注入失败: {}", hresultText(result));
            }
            // The step is moved out of the field before it runs, so it can store a successor
            // without overwriting itself. It also runs when the script could not be added: the
            // page then loads without it.
            if (auto next = std::exchange(self->afterScript, nullptr)) next();
            return S_OK;
          });
  const std::wstring script = wide(bridgePageScript(*names)).value_or(L"");
  const HRESULT added = core->AddScriptToExecuteOnDocumentCreated(script.c_str(), done.get());
  // A call refused at once is finished here in the same way as in the handler, or scriptAdding
  // would stay set and hold back later navigations.
  if (FAILED(added)) {
    base::logf("[Window] 桥接脚本注入失败: {}", hresultText(added));
    scriptAdding = false;
    if (auto next = std::exchange(afterScript, nullptr)) next();
  }
}

// One call from the page, answered to the page by its id; only our own page is served.
void ViewState::answerCall(const std::string& source, const std::string& message) {
  // Text that is not a JSON object, or has no string id, is dropped silently: there is no id by
  // which a promise in the page could be settled.
  const auto parsed = base::parseJson(message);
  if (!parsed || !parsed->is_object()) return;
  const base::Json id = parsed->value("id", base::Json());
  if (!id.is_string()) return;  // not a call of the page script
  std::string reply;
  // Refusal is the starting value; the bridge is called only when the sender's address passes
  // isOwnPage. A refused page still gets an error answer, so its promise is rejected rather than
  // left waiting.
  base::Result<std::string> result = base::fail("bridge refused for this page");
  if (gui::isOwnPage(source, setup.allowedOrigin)) result = setup.bridge->call(message);
  if (result) {
    // The bridge's result is already JSON text and is inserted as it stands: id "k:1" with result
    // 3 gives {"id":"k:1","result":3}. The error below is plain text, so it goes through the
    // encoder.
    reply = "{\"id\":" + base::encodeJson(id) + ",\"result\":" + *result + "}";
  } else {
    reply = base::encodeJson(base::Json{{"id", id}, {"error", result.error().text()}});
  }
  // Tested after the call, because the bound function may itself have closed the view.
  if (!core) return;
  if (auto text = wide(reply)) core->PostWebMessageAsJson(text->c_str());
}

void configure(ICoreWebView2* core) {
  ICoreWebView2Settings* raw = nullptr;
  if (FAILED(core->get_Settings(&raw)) || raw == nullptr) return;
  // get_Settings hands over a reference, which this gives back on return.
  const ComRef<ICoreWebView2Settings> settings(raw);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  // The bridge needs no host objects, as it works through web messages alone.
  settings->put_AreHostObjectsAllowed(FALSE);
  // Reload, find, print and the like are the browser's keys, not this application's.
  ICoreWebView2Settings3* keys = nullptr;
  // The accelerator key setting belongs to a later interface. A runtime that lacks it refuses the
  // query, and the other settings still apply.
  if (SUCCEEDED(
          settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(&keys))) &&
      keys != nullptr) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    keys->Release();
  }
}

void refuseForeignNavigations(ViewState& state) {
  // Copied into the handler, which therefore needs no access to the view's state.
  const std::string origin = state.setup.allowedOrigin;
  auto starting = handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                          ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [origin](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        const std::string uri = takeText(raw);
        // The decision must fall inside the event, since the engine reads the cancel flag when the
        // handler returns.
        if (!gui::mayNavigate(uri, origin)) {
          base::logf("[Window] 拒绝导航到外部地址: {}", uri);
          args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  EventRegistrationToken token{};
  // The engine takes its own reference to the handler, so the local one may go. The token is not
  // kept, as the handler stays registered for as long as the web view lives.
  state.core->add_NavigationStarting(starting.get(), &token);
}

void answerBridgeCalls(ViewState& state) {
  // An owning pointer would close a circle: the state owns the core, the core holds the handler,
  // and the handler would own the state.
  WeakState weak = state.weak_from_this();
  auto received = handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                          ICoreWebView2WebMessageReceivedEventArgs*>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        auto self = weak.lock();
        if (!self) return S_OK;
        LPWSTR raw = nullptr;
        // The sender's address is recorded with the message, so that answerCall judges the page
        // that posted it, even if another has been loaded by the time the task runs.
        args->get_Source(&raw);
        const std::string source = takeText(raw);
        // The previous string has been freed; without this reset, a failed read below could free
        // it a second time.
        raw = nullptr;
        // The page script posts text; anything else is no call.
        if (FAILED(args->TryGetWebMessageAsString(&raw))) {
          ::CoTaskMemFree(raw);
          return S_OK;
        }
        const std::string message = takeText(raw);
        // The function runs after the engine's event has returned.
        self->setup.later([weak, source, message] {
          // Locked again, as the view may go between the event and the queued task.
          if (auto state = weak.lock()) state->answerCall(source, message);
        });
        return S_OK;
      });
  EventRegistrationToken token{};
  state.core->add_WebMessageReceived(received.get(), &token);
}

// A page's request for another window never opens a second web view; the owner decides.
void keepNewWindowsOut(ViewState& state) {
  // The callbacks are copied, so the handler keeps neither the state nor a reference to it.
  auto onNewWindow = state.setup.onNewWindow;
  auto later = state.setup.later;
  auto requested = handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                           ICoreWebView2NewWindowRequestedEventArgs*>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [onNewWindow, later](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        // Marks the request as dealt with, which stops the engine from opening a window of its
        // own. This happens even when no callback is set, and the request then ends here.
        args->put_Handled(TRUE);
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        // The address is copied out now, because the event's arguments are not to be used once the
        // handler has returned and the callback runs later.
        const std::string uri = takeText(raw);
        if (onNewWindow) later([onNewWindow, uri] { onNewWindow(uri); });
        return S_OK;
      });
  EventRegistrationToken token{};
  state.core->add_NewWindowRequested(requested.get(), &token);
}

// The page is gone with its renderer, or its renderer hangs: either way it is loaded again. Other
// helper processes the engine restarts by itself; the browser process is handled apart.
const char* goneReason(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return "render process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return "render process unresponsive";
    default:
      return nullptr;
  }
}

void reportProcessFailures(ViewState& state) {
  auto onGone = state.setup.onGone;
  auto onBrowserGone = state.setup.onBrowserGone;
  auto later = state.setup.later;
  auto failed = handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                        ICoreWebView2ProcessFailedEventArgs*>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [onGone, onBrowserGone, later](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        args->get_ProcessFailedKind(&kind);
        // The view is closed for good with its browser process.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
          if (onBrowserGone) later(onBrowserGone);
          return S_OK;
        }
        const char* reason = goneReason(kind);
        if (reason == nullptr) {
          base::logf("[Window] WebView2 辅助进程退出 kind={}", static_cast<int>(kind));
          return S_OK;
        }
        if (onGone) later([onGone, text = std::string(reason)] { onGone(text); });
        return S_OK;
      });
  EventRegistrationToken token{};
  state.core->add_ProcessFailed(failed.get(), &token);
}

// The engine says when the browser process of an environment has ended and released the user data
// folder; runtimes without the event say nothing, and then nothing is waited for.
void watchBrowserExit(ViewState& state) {
  ICoreWebView2Environment5* environment = nullptr;
  if (FAILED(state.environment->QueryInterface(IID_ICoreWebView2Environment5,
                                               reinterpret_cast<void**>(&environment))) ||
      environment == nullptr) {
    state.browserExited = true;
    return;
  }
  const ComRef<ICoreWebView2Environment5> events(environment);
  WeakState weak = state.weak_from_this();
  auto exited = handler<ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
                        ICoreWebView2BrowserProcessExitedEventArgs*>(
      IID_ICoreWebView2BrowserProcessExitedEventHandler,
      [weak](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
        if (auto self = weak.lock()) self->browserExited = true;
        return S_OK;
      });
  EventRegistrationToken token{};
  if (FAILED(events->add_BrowserProcessExited(exited.get(), &token))) state.browserExited = true;
}

class WebView2View final : public EngineView {
 public:
  explicit WebView2View(std::shared_ptr<ViewState> state) : state_(std::move(state)) {}
  ~WebView2View() override { close(); }

  void resize(const RECT& bounds) override {
    if (state_->controller) state_->controller->put_Bounds(bounds);
  }

  base::Result<void> navigate(const std::string& url) override {
    return load([url](ICoreWebView2* core) {
      auto address = wide(url);
      // An address that cannot be converted becomes a failed result code, so load() logs it like a
      // refusal by the engine.
      return address ? core->Navigate(address->c_str()) : E_INVALIDARG;
    });
  }

  base::Result<void> reload() override {
    return load([](ICoreWebView2* core) { return core->Reload(); });
  }

  base::Result<void> evaluate(const std::string& script) override {
    if (!state_->core) return base::fail("web view destroyed");
    auto text = wide(script);
    if (!text) return base::fail(text.error());
    // Runs in the current document without waiting for a pending bridge script or navigation. No
    // handler is given, so the script's own result is discarded and success means only that the
    // engine accepted it.
    const HRESULT ran = state_->core->ExecuteScript(text->c_str(), nullptr);
    if (FAILED(ran)) return base::fail("ExecuteScript 失败: " + hresultText(ran));
    return {};
  }

  base::Result<void> evaluateForValue(
      const std::string& script, std::function<void(std::optional<std::string>)> done) override {
    if (!state_->core) return base::fail("web view destroyed");
    auto text = wide(script);
    if (!text) return base::fail(text.error());
    auto answered = handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [done = std::move(done)](HRESULT result, LPCWSTR json) {
          if (SUCCEEDED(result) && json != nullptr) {
            done(narrow(json));
          } else {
            done(std::nullopt);
          }
          return S_OK;
        });
    const HRESULT ran = state_->core->ExecuteScript(text->c_str(), answered.get());
    if (FAILED(ran)) return base::fail("ExecuteScript 失败: " + hresultText(ran));
    return {};
  }

  void focus() override {
    if (state_->controller) {
      state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  }

  void parentMoved() override {
    if (state_->controller) state_->controller->NotifyParentWindowPositionChanged();
  }

  void setVisible(bool visible) override {
    if (!state_->controller || state_->visible == visible) return;
    state_->visible = visible;
    state_->controller->put_IsVisible(visible ? TRUE : FALSE);
  }

  // A page loaded out of sight may stay blank once shown; hiding and showing the view again, and
  // giving it its bounds anew, makes it paint.
  void shown() override {
    if (!state_->controller || !std::exchange(state_->loadedUnseen, false)) return;
    state_->controller->put_IsVisible(FALSE);
    state_->controller->put_IsVisible(TRUE);
    state_->visible = true;
    RECT bounds{};
    if (SUCCEEDED(state_->controller->get_Bounds(&bounds))) state_->controller->put_Bounds(bounds);
  }

  void close() override {
    // Makes a second close harmless, as happens when the destructor follows an explicit call.
    if (!state_->controller) return;
    // The controller is closed while its reference is still held; then the references go from the
    // inside out: web view, controller, environment.
    state_->controller->Close();
    state_->core.reset();
    state_->controller.reset();
    state_->environment.reset();
  }

  void closeAfterBrowserExit(std::chrono::milliseconds limit) override {
    if (state_->controller) state_->controller->Close();
    state_->core.reset();
    state_->controller.reset();
    const std::shared_ptr<ViewState> state = state_;
    if (auto waited = pumpUntil([state] { return state->browserExited; }, limit); !waited) {
      base::logf("[Window] 等待 WebView2 浏览器进程退出失败: {}", waited.error().text());
    }
    state_->environment.reset();
  }

 private:
  // Loads once the bridge script is in place; a failure is logged, as it may come later.
  base::Result<void> load(std::function<HRESULT(ICoreWebView2*)> step) {
    if (!state_->core) return base::fail("web view destroyed");
    if (!state_->visible || !::IsWindowVisible(state_->window)) state_->loadedUnseen = true;
    WeakState weak = state_;
    state_->withBridgeScript([weak, step = std::move(step)] {
      auto self = weak.lock();
      if (!self || !self->core) return;
      if (const HRESULT loaded = step(self->core.get()); FAILED(loaded)) {
        base::logf("[Window] WebView2 导航失败: {}", hresultText(loaded));
      }
    });
    return {};
  }

  std::shared_ptr<ViewState> state_;
};

}  // namespace

base::Result<std::unique_ptr<EngineView>> createEngineView(HWND window, EngineSetup setup) {
  auto environment = makeEnvironment();
  if (!environment) return base::fail(environment.error());
  auto controller = makeController(environment->get(), window);
  if (!controller) return base::fail(controller.error());
  ICoreWebView2* core = nullptr;
  if (FAILED((*controller)->get_CoreWebView2(&core)) || core == nullptr) {
    (*controller)->Close();
    return base::fail("WebView2 控件没有网页视图");
  }
  auto state = std::make_shared<ViewState>();
  state->setup = std::move(setup);
  state->window = window;
  state->environment = std::move(*environment);
  state->controller = std::move(*controller);
  state->core.reset(core);
  configure(core);
  refuseForeignNavigations(*state);
  answerBridgeCalls(*state);
  keepNewWindowsOut(*state);
  reportProcessFailures(*state);
  watchBrowserExit(*state);
  return std::unique_ptr<EngineView>(new WebView2View(std::move(state)));
}

}  // namespace platform::win

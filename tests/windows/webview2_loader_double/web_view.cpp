/*
 * Plays the part of a browser's web view with a plain child window and a log. Page actions reach
 * the window as WM_COPYDATA, are queued to it and end in doPageAction, while host calls enter
 * through the COM methods. Both kinds of navigation take the same path: a posted start event that
 * can be cancelled, a fetch on another thread, then a posted result that updates the document and
 * raises completion. Work that is posted holds a Ref to what it needs and checks closed_ when it
 * touches the view, since the host may close it in between. Scripts and host messages are
 * recorded, not run.
 */
#include "web_view.h"

#include <cstdlib>
#include <cwctype>
#include <memory>

#include "browser_process.h"
#include "channel.h"
#include "event_args.h"
#include "event_log.h"
#include "thread_tasks.h"

namespace webview2_double {
namespace {

// Carries a heap-allocated PageActionMessage in lparam, which belongs to whoever takes the message
// off the queue.
constexpr UINT kPageAction = WM_APP + 2;

struct PageActionMessage {
  ULONG_PTR action;
  std::wstring argument;
};

LRESULT CALLBACK viewWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until create() has stored the view, and again once close(), the destructor or an outside
  // destruction has cleared it, so each use below tests it.
  auto* view = reinterpret_cast<WebView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COPYDATA: {
      // The sender waits in SendMessage; the engine's own events come from the message loop, so
      // the page's action is queued and answered at once.
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      // The sender's data is valid only during the send, so it is copied for the queue. The text
      // is taken by its byte count and needs no terminator.
      auto* action = new PageActionMessage{
          data->dwData,
          fromUtf8(std::string(static_cast<const char*>(data->lpData), data->cbData))};
      // A message that was not queued will have no receiver to free it.
      if (!::PostMessageW(window, kPageAction, 0, reinterpret_cast<LPARAM>(action))) delete action;
      return TRUE;
    }
    case kPageAction: {
      // Ownership is taken before the view is tested, so the action is freed even when no view is
      // left to carry it out.
      std::unique_ptr<PageActionMessage> action(reinterpret_cast<PageActionMessage*>(lparam));
      if (view) view->doPageAction(action->action, action->argument);
      return 0;
    }
    case WM_DESTROY:
      // Reached only for destruction from outside: close() and the destructor clear the stored
      // pointer before they destroy the window.
      if (view) view->onViewWindowDestroyed();
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

void registerViewClassOnce() {
  // A static's initialiser runs once even with several threads, and registering the same class
  // again would fail. If registration fails, it shows in create(), where no window can be made.
  static const bool registered = [] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = viewWindowProc;
    windowClass.hInstance = moduleHandle();
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    windowClass.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = kViewWindowClass;
    return ::RegisterClassW(&windowClass) != 0;
  }();
  (void)registered;
}

// Addresses the engine takes: a scheme, a colon, something after it.
bool isAbsoluteAddress(const std::wstring& uri) {
  // about:blank has its colon at 5 with text after it and passes. A bare http: has nothing after
  // the colon, :x has no scheme, and example.com/a has no colon, so these are refused.
  const size_t colon = uri.find(L':');
  if (colon == 0 || colon == std::wstring::npos || colon + 1 == uri.size()) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!iswalnum(uri[i]) && uri[i] != L'+' && uri[i] != L'-' && uri[i] != L'.') return false;
  }
  // The loop lets digits through anywhere in the scheme, but the first character has to be a
  // letter: h2:x passes and 2h:x does not.
  return iswalpha(uri[0]);
}

// Everything a fetch needs on its own thread, held by value so that nothing is read from the view
// there. done is meant for the thread of taskWindow.
struct Fetch {
  std::wstring uri;
  HWND taskWindow;
  std::function<void(const HttpResult&)> done;
};

void runFetch(std::unique_ptr<Fetch> fetch) {
  // Blocks until the fetch is over; only the posted task goes back to the view's thread, where
  // done may touch the view.
  const HttpResult result = httpGet(fetch->uri);
  postTask(fetch->taskWindow, [done = std::move(fetch->done), result] { done(result); });
}

// The fetch runs on its own thread, as the engine's network service runs in its own process; the
// thread holds the DLL loaded until it is done.
DWORD WINAPI fetchThread(void* parameter) {
  // A call of its own, so that the Fetch is destroyed when it returns: FreeLibraryAndExitThread
  // does not come back, and destructors pending here would not run.
  runFetch(std::unique_ptr<Fetch>(static_cast<Fetch*>(parameter)));
  ::FreeLibraryAndExitThread(moduleHandle(), 0);
}

void startFetch(std::unique_ptr<Fetch> fetch) {
  // Without the flag that leaves the count unchanged, this call adds a reference to the DLL. It
  // has to be taken before the thread starts, and the thread gives it back as it exits.
  HMODULE pinned = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&fetchThread), &pinned);
  // Released beforehand because the new thread may finish and free the Fetch before CreateThread
  // has returned.
  Fetch* raw = fetch.release();
  const HANDLE thread = ::CreateThread(nullptr, 0, fetchThread, raw, 0, nullptr);
  // Closing the handle does not stop the thread. Without a thread, the pin is returned and the
  // fetch runs here, blocking the caller, though done still comes as a posted task.
  if (thread) {
    ::CloseHandle(thread);
    return;
  }
  ::FreeLibrary(pinned);
  runFetch(std::unique_ptr<Fetch>(raw));
}

}  // namespace

WebView::WebView() : taskWindow_(threadTaskWindow()) {
  joinBrowserProcess(this);
}

WebView::~WebView() {
  leaveBrowserProcess(this);
  // After close() there is no window left. Otherwise the stored pointer is cleared first, so
  // WM_DESTROY does not call into an object being destroyed.
  if (!viewWindow_) return;
  ::SetWindowLongPtrW(viewWindow_, GWLP_USERDATA, 0);
  ::DestroyWindow(viewWindow_);
}

Ref<WebView> WebView::create(HWND parent) {
  registerViewClassOnce();
  Ref<WebView> view(new WebView());
  RECT client{};
  ::GetClientRect(parent, &client);
  // The window starts without a size, so nothing is seen until the controller's put_Bounds gives
  // it one.
  view->viewWindow_ =
      ::CreateWindowExW(0, kViewWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0,
                        0, parent, nullptr, moduleHandle(), nullptr);
  if (!view->viewWindow_) return {};
  ::SetWindowLongPtrW(view->viewWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view.get()));
  view->settings_ = Ref<Settings>(new Settings(view->viewWindow_));
  return view;
}

// Reads the current handle, which is why close() and onViewWindowDestroyed() log before they drop
// it.
std::string WebView::name() const {
  return viewName(viewWindow_);
}

void WebView::close() {
  // The host's Close is followed by another from the controller's destructor; the second finds
  // nothing to do.
  if (closed_) return;
  logEvent("closed " + name());
  // Set before the window and handlers go, so tasks still queued for this view return without
  // raising events.
  closed_ = true;
  const HWND window = std::exchange(viewWindow_, nullptr);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  ::DestroyWindow(window);
  // The host's handlers often hold the host's objects; letting go of them breaks the cycle.
  navigationStarting_.clear();
  navigationCompleted_.clear();
  webMessageReceived_.clear();
  newWindowRequested_.clear();
  processFailed_.clear();
}

// closed_ stays false: the controller's calls are refused through usable(), but the web view keeps
// its handlers and can still navigate until it is closed.
void WebView::onViewWindowDestroyed() {
  if (closed_ || !viewWindow_) return;
  // Destroyed with its parent, from outside: the web view has nowhere to draw.
  logEvent("view-window-destroyed " + name());
  ::SetWindowLongPtrW(viewWindow_, GWLP_USERDATA, 0);
  viewWindow_ = nullptr;
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (!uri || !isAbsoluteAddress(uri)) return E_INVALIDARG;
  // S_OK means only that the address was accepted; how the navigation went is told by its
  // completion event.
  startNavigation(uri, TRUE);
  return S_OK;
}

// Loads the last document again, as the engine does after its renderer failed.
HRESULT WebView::Reload() {
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  logEvent("reload " + name());
  // Before any document has loaded there is nothing to repeat, and the call still succeeds.
  if (!reloadUri_.empty()) startNavigation(reloadUri_, TRUE);
  return S_OK;
}

void WebView::startNavigation(const std::wstring& uri, BOOL userInitiated) {
  // Numbered when asked for, so ids follow the order of the calls. The first is 1, which leaves 0
  // free to mean that no navigation is pending.
  const UINT64 id = ++lastNavigation_;
  Ref<WebView> self(this);
  postTask(taskWindow_,
           [self, uri, id, userInitiated] { self->onNavigationStarting(uri, id, userInitiated); });
}

void WebView::onNavigationStarting(const std::wstring& uri, UINT64 id, BOOL userInitiated) {
  if (closed_) return;
  logEvent("navigation-starting " + name() + " " + std::to_string(id), uri);
  Ref<NavigationStartingArgs> args(new NavigationStartingArgs(uri, id, userInitiated));
  navigationStarting_.raise(this, args.get());
  if (closed_) return;  // closed by a handler
  if (args->cancelled()) {
    // The page shown stays as it was.
    logEvent("navigation-cancelled " + name() + " " + std::to_string(id));
    // An earlier navigation still being fetched is untouched by this and may yet complete.
    completeNavigation(id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    return;
  }
  // Only a navigation that was not cancelled displaces the one under way. With 1 being fetched
  // when 2 starts, 1 completes as cancelled, 2 becomes pending, and the late result of 1 fails the
  // id test in onDocumentFetched.
  if (pendingNavigation_) {
    completeNavigation(std::exchange(pendingNavigation_, 0), FALSE,
                       COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  }
  pendingNavigation_ = id;
  Ref<WebView> self(this);
  auto done = [self, uri, id](const HttpResult& result) {
    self->onDocumentFetched(uri, id, result);
  };
  if (!isHttpAddress(uri)) {
    // Nothing to fetch (about:blank and the like): an empty document.
    HttpResult empty;
    // Counts as a response with status 200, so it takes the success path. It is posted like a real
    // fetch, and completion never comes from within the start event.
    empty.reached = true;
    empty.status = 200;
    postTask(taskWindow_, [done, empty] { done(empty); });
    return;
  }
  startFetch(std::make_unique<Fetch>(Fetch{uri, taskWindow_, done}));
}

void WebView::onDocumentFetched(const std::wstring& uri, UINT64 id, const HttpResult& result) {
  if (closed_ || id != pendingNavigation_) return;  // replaced by a later navigation
  pendingNavigation_ = 0;
  if (!result.reached) {
    // No page is shown now, but reloadUri_ is kept, so Reload goes back to the last document that
    // did load.
    documentUri_.clear();
    completeNavigation(id, FALSE, result.error);
    return;
  }
  // The new document; each script added for documents runs in it before the page's own.
  documentUri_ = uri;
  reloadUri_ = uri;
  logEvent("document " + name() + " " + std::to_string(id) + " " + std::to_string(result.status) +
               " " + std::to_string(result.bodyBytes) + " " + std::to_string(scripts_.size()),
           uri);
  // An error page is a document too: a 404 sets the source and is logged like a 200, but its
  // navigation completes as unsuccessful.
  const bool success = result.status < 400;
  completeNavigation(id, success, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
}

void WebView::completeNavigation(UINT64 id, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS error) {
  logEvent("navigation-completed " + name() + " " + std::to_string(id) + " " +
           std::to_string(success) + " " + std::to_string(error));
  Ref<NavigationCompletedArgs> args(new NavigationCompletedArgs(id, success, error));
  navigationCompleted_.raise(this, args.get());
}

void WebView::doPageAction(ULONG_PTR action, const std::wstring& argument) {
  if (closed_) return;
  switch (static_cast<PageAction>(action)) {
    case PageAction::PostWebMessage:
      postWebMessageFromPage(argument);
      break;
    case PageAction::Navigate:
      // The page has no return value to learn of a bad address from, so it is ignored. FALSE marks
      // the navigation as not started by the user.
      if (isAbsoluteAddress(argument)) startNavigation(argument, FALSE);
      break;
    case PageAction::OpenWindow:
      openWindowFromPage(argument);
      break;
    case PageAction::ProcessFailed: {
      const auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(_wtoi(argument.c_str()));
      // The browser process is shared by the views and environments that joined it, so its end is
      // not handled for this view alone.
      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        endBrowserProcess();
      } else {
        failProcess(kind);
      }
      break;
    }
  }
}

void WebView::postWebMessageFromPage(const std::wstring& json) {
  // A message needs a page to come from: documentUri_ is also what the event gives as its source.
  // It is empty before the first load, after a failed one and after a failed process.
  if (documentUri_.empty() || !settings_->webMessagesEnabled()) {
    logEvent("page-message-dropped " + name(), json);
    return;
  }
  logEvent("page-message " + name(), json);
  Ref<WebMessageArgs> args(new WebMessageArgs(documentUri_, json));
  webMessageReceived_.raise(this, args.get());
}

void WebView::openWindowFromPage(const std::wstring& uri) {
  // Held past the event because handled() is read as soon as the handlers return; a handler that
  // sets it later is too late for the log.
  Ref<NewWindowArgs> args(new NewWindowArgs(uri));
  newWindowRequested_.raise(this, args.get());
  // Unhandled, the engine would open a window of its own for the address.
  logEvent("new-window " + name() + " " + (args->handled() ? "handled" : "unhandled"), uri);
}

void WebView::failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  logEvent("process-failed " + name() + " " + std::to_string(kind));
  // An unresponsive renderer still has its page. Other kinds lose it, so get_Source is empty and
  // page messages are dropped until another load, for which Reload still has the address.
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) documentUri_.clear();
  Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind));
  processFailed_.raise(this, args.get());
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (!javaScript) return E_INVALIDARG;
  // Ids count up from 1 and are not reused after a removal, so an old id cannot come to name a
  // newer script.
  const std::wstring id = std::to_wstring(++lastScript_);
  scripts_.emplace_back(id, javaScript);
  logEvent("script " + name() + " " + toUtf8(id), javaScript);
  if (handler) {
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    // The id is captured by value, which keeps the text behind c_str() alive while the handler
    // runs.
    postTask(taskWindow_, [done, id] { done->Invoke(S_OK, id.c_str()); });
  }
  return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  if (!id) return E_INVALIDARG;
  // An unknown id removes nothing and still gives S_OK.
  std::erase_if(scripts_, [&](const auto& script) { return script.first == id; });
  return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* h) {
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (!javaScript) return E_INVALIDARG;
  logEvent("execute-script " + name(), javaScript);
  if (h) {
    Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(h);
    // The script is only logged. The answer is JSON null, as for a script that yields no value,
    // and comes from the message loop and not from inside this call.
    postTask(taskWindow_, [done] { done->Invoke(S_OK, L"null"); });
  }
  return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR webMessageAsJson) {
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (!webMessageAsJson) return E_INVALIDARG;
  // The text is logged as given, without being checked as JSON, and no loaded document is needed.
  logEvent("host-message-json " + name(), webMessageAsJson);
  return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR webMessageAsString) {
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (!webMessageAsString) return E_INVALIDARG;
  logEvent("host-message-string " + name(), webMessageAsString);
  return S_OK;
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  if (!settings) return E_POINTER;
  *settings = settings_.get();
  // The caller receives a reference of its own to release. The settings are not dropped by
  // close(), so this works on a closed view too.
  settings_->AddRef();
  return S_OK;
}

Settings::Settings(HWND viewWindow)
    : ComObject(IID_ICoreWebView2Settings), viewWindow_(viewWindow) {}

// setting refers to the member itself, so one function stores for all the setters. Values are
// brought to 1 or 0 first: 7 is kept and logged as 1.
HRESULT Settings::put(const char* name, BOOL& setting, BOOL value) {
  setting = value ? TRUE : FALSE;
  logEvent("setting " + viewName(viewWindow_) + " " + name + " " + std::to_string(setting));
  return S_OK;
}

}  // namespace webview2_double

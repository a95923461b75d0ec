// The loader's exports and the environment: what CreateCoreWebView2EnvironmentWithOptions hands
// back, asynchronously on the calling thread's message loop as the engine does.
#include <map>
#include <mutex>

#include "browser_process.h"
#include "com_support.h"
#include "controller.h"
#include "environment_options.h"
#include "event_log.h"
#include "thread_tasks.h"
#include "web_view.h"

namespace webview2_double {
namespace {

// The exit told of here is a failed one, so the kind is fixed, and the process id is given as 0.
class BrowserExitedArgs : public ComObject<ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  BrowserExitedArgs() : ComObject(IID_ICoreWebView2BrowserProcessExitedEventArgs) {}
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* value) override {
    if (!value) return E_POINTER;
    *value = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
    if (!value) return E_POINTER;
    *value = 0;
    return S_OK;
  }
};

// Up to the interface that tells of the browser process's exit.
class Environment : public ComObject<ICoreWebView2Environment5> {
 public:
  Environment() : ComObject(IID_ICoreWebView2Environment5) {
    // The callback holds a bare this, not a reference, so joining does not keep the environment
    // alive. The destructor has to leave again, or the callback would outlast the object.
    member_ = joinBrowserProcess([this] { browserExited(); });
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // The older environment interfaces are bases of ICoreWebView2Environment5 in a single line of
    // inheritance, so one pointer serves for them all. Version 5 itself and IUnknown are left to
    // ComObject.
    for (const IID* known : {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2,
                             &IID_ICoreWebView2Environment3, &IID_ICoreWebView2Environment4}) {
      if (IsEqualIID(iid, *known)) {
        *out = static_cast<ICoreWebView2Environment5*>(this);
        // The pointer handed out carries a reference of its own, which the caller releases.
        AddRef();
        return S_OK;
      }
    }
    return ComObject::QueryInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
                                                     ICoreWebView2WebResourceRequest**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
      HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                           EventRegistrationToken* token) override {
    return browserExited_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
    return browserExited_.remove(token);
  }

  // The controller's callback comes on the calling thread, which the web view then belongs to.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_INVALIDARG;
    // The task runs after this call has returned, so it holds references to the handler and to the
    // environment; the host may drop its own in between.
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    Ref<Environment> self(this);
    postTask(threadTaskWindow(), [self, done, parentWindow] {
      // The parent is tested when the task runs, not when the call is made, so a window destroyed
      // in between is reported to the handler while the call itself has already given S_OK.
      if (!::IsWindow(parentWindow)) {
        done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
        return;
      }
      const Ref<WebView> view = WebView::create(parentWindow);
      if (!view) {
        done->Invoke(HRESULT_FROM_WIN32(::GetLastError()), nullptr);
        return;
      }
      // Logged before the handler runs, so this line precedes whatever the handler causes to be
      // logged for the view.
      logEvent("controller " + viewName(view->viewWindow()) + " " + viewName(parentWindow));
      const Ref<Controller> controller(new Controller(view));
      // The task's own reference ends with the task. A handler that keeps none lets the controller
      // go, and its destructor then closes the view.
      done->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) override {
    return coString(kVersion, versionInfo);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return E_NOTIMPL;
  }

  // Public because the version export below gives out the same text without having an environment.
  static constexpr wchar_t kVersion[] = L"0.0.0.0 loader double";

 private:
  ~Environment() override { leaveBrowserProcess(member_); }

  void browserExited() {
    logEvent("browser-exited");
    // A handler may release the host's last reference to this environment; self keeps it alive
    // until the handlers have been cleared.
    const Ref<Environment> self(this);
    const Ref<BrowserExitedArgs> args(new BrowserExitedArgs());
    browserExited_.raise(static_cast<ICoreWebView2Environment*>(this), args.get());
    // Handlers are dropped after their one call, which also frees any host objects they hold.
    browserExited_.clear();
  }

  // What joinBrowserProcess returned, kept to be given back to leaveBrowserProcess.
  int member_ = 0;
  EventHandlers<ICoreWebView2BrowserProcessExitedEventHandler> browserExited_;
};

// The engine serves a user data folder from one browser process, started with the arguments of the
// first environment made on it; another set is refused.
HRESULT checkSameArguments(const std::wstring& folder, const std::wstring& arguments) {
  // Environments can be asked for on several threads, and the map is shared by them all, hence the
  // lock. Entries are not removed, so the first arguments hold for a folder even after its
  // environments are gone.
  static std::mutex mu;
  static std::map<std::wstring, std::wstring> started;
  const std::lock_guard lock(mu);
  // emplace leaves an existing entry alone. With --a recorded for a folder, asking again with --a
  // finds it equal and gives S_OK, while --b finds --a and is refused.
  const auto [at, made] = started.emplace(folder, arguments);
  return made || at->second == arguments ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

}  // namespace
}  // namespace webview2_double

using namespace webview2_double;

// Only a missing handler fails the call itself. Other failures are worked out here, on the calling
// thread, but reach the host through the handler from its message loop, with S_OK returned
// meanwhile.
extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  (void)browserExecutableFolder;
  if (!environmentCreatedHandler) return E_POINTER;
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(environmentCreatedHandler);
  const std::wstring folder =
      userDataFolder && *userDataFolder ? userDataFolder : defaultUserDataFolder();
  // The apartment is tested first, so a call from a multithreaded one leaves no folder behind.
  HRESULT result = inMultithreadedApartment() ? RPC_E_CHANGED_MODE : makeUserDataFolder(folder);
  const std::wstring arguments = additionalArguments(environmentOptions);
  // Reached only with a folder in place, so a failed attempt does not fix the arguments for later
  // ones.
  if (SUCCEEDED(result)) result = checkSameArguments(folder, arguments);
  if (SUCCEEDED(result)) logEvent("environment", folder);
  // Logged whatever the result, unlike the environment line above, so a test can see the arguments
  // of a refused call too.
  if (!arguments.empty()) logEvent("browser-arguments", arguments);
  // The result is captured by value and the environment is made only inside the task, so a failed
  // call creates none.
  postTask(threadTaskWindow(), [done, result] {
    if (FAILED(result)) {
      done->Invoke(result, nullptr);
      return;
    }
    const Ref<ICoreWebView2Environment> environment(new Environment());
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder, LPWSTR* versionInfo) {
  (void)browserExecutableFolder;
  // Needs no environment and no message loop: the answer comes straight back and matches
  // get_BrowserVersionString.
  return coString(Environment::kVersion, versionInfo);
}

// Not the engine's: how many of the double's objects are alive, for tests of reference counting.
extern "C" LONG STDAPICALLTYPE WebView2DoubleLiveObjects() {
  return liveObjects().load();
}

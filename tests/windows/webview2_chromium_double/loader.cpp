// The loader's exports and the environment: each environment renders with the one browser of
// this process, started on first use with the arguments the environment asks for.
#include <thread>

#include "../webview2_loader_double/environment_options.h"
#include "../webview2_loader_double/event_log.h"
#include "../webview2_loader_double/thread_tasks.h"
#include "controller.h"

namespace webview2_chromium {
namespace {

using webview2_double::additionalArguments;
using webview2_double::defaultUserDataFolder;
using webview2_double::inMultithreadedApartment;
using webview2_double::logEvent;
using webview2_double::makeUserDataFolder;
using webview2_double::postTask;

// Keeps a share of the one DevTools connection, so the browser object outlives the host's
// reference to the environment for as long as a view or a queued task still needs it.
class Environment : public ComObject<ICoreWebView2Environment> {
 public:
  explicit Environment(std::shared_ptr<DevTools> browser)
      : ComObject(IID_ICoreWebView2Environment), browser_(std::move(browser)) {}

  // The controller's callback comes on the calling thread, which the web view then belongs to.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_INVALIDARG;
    // The task below runs after this call has returned, so the handler is captured in a Ref and
    // not as a bare pointer.
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    // The task captures this copy instead of the environment, so the host may release the
    // environment before the task runs.
    auto browser = browser_;
    postTask(webview2_double::threadTaskWindow(), [browser, done, parentWindow] {
      // The parent may have been destroyed between the call and this task, so it is tested here
      // and the failure goes to the handler.
      if (!::IsWindow(parentWindow)) {
        done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
        return;
      }
      if (!browser->alive()) {
        done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
        return;
      }
      // The view is handed over once its target is ready for the first navigation.
      auto made = std::make_shared<Ref<WebView>>();
      *made = WebView::create(parentWindow, browser, [made, done](HRESULT result) {
        // create takes this callback before it returns the view, so the two meet in the shared
        // cell. Moving the view out empties the cell, which then no longer keeps the view alive.
        const Ref<WebView> view = std::move(*made);
        if (!view) return;
        // A view whose target could not be set up is closed here, which removes its window and
        // listeners; the host gets the error and no controller.
        if (FAILED(result)) {
          view->close();
          done->Invoke(result, nullptr);
          return;
        }
        logEvent("controller " + webview2_double::viewName(view->viewWindow()));
        const Ref<Controller> controller(new Controller(view));
        done->Invoke(S_OK, controller.get());
      });
      // An empty result means the view's window could not be made. create then returns without
      // passing the callback on, so this is the handler's one answer.
      if (!*made) done->Invoke(HRESULT_FROM_WIN32(::GetLastError()), nullptr);
    });
    // Success here means only that the request is queued; the outcome comes through the handler.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) override {
    return webview2_double::coString(kVersion, versionInfo);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return E_NOTIMPL;
  }

  // Public because the exported version function below returns the same text as the environment
  // does.
  static constexpr wchar_t kVersion[] = L"0.0.0.0 chromium double";

 private:
  std::shared_ptr<DevTools> browser_;
};

}  // namespace
}  // namespace webview2_chromium

using namespace webview2_chromium;

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  (void)browserExecutableFolder;
  if (!environmentCreatedHandler) return E_POINTER;
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(environmentCreatedHandler);
  const std::wstring folder =
      userDataFolder && *userDataFolder ? userDataFolder : defaultUserDataFolder();
  // The apartment is tested first, so a call from a multithreaded one makes no folder. The result
  // is not returned here: it is carried to the handler through the thread.
  const HRESULT made = inMultithreadedApartment() ? RPC_E_CHANGED_MODE : makeUserDataFolder(folder);
  if (SUCCEEDED(made)) logEvent("environment", folder);
  // The options are read on the calling thread, before the call returns; the new thread gets just
  // the resulting string.
  const std::wstring arguments = additionalArguments(environmentOptions);
  if (!arguments.empty()) logEvent("browser-arguments", arguments);
  // Taken before the thread starts, since the answer has to reach the thread that made this call.
  const HWND caller = webview2_double::threadTaskWindow();
  // The browser starts on a thread of its own; the answer comes on the caller's message loop.
  std::thread([done, made, arguments, caller] {
    std::shared_ptr<DevTools> browser;
    // An earlier failure skips the browser start and is passed on as it is, so the handler still
    // gets its answer.
    const HRESULT result = FAILED(made) ? made : browserFor(arguments, browser);
    postTask(caller, [done, result, browser] {
      if (FAILED(result)) {
        done->Invoke(result, nullptr);
        return;
      }
      const Ref<ICoreWebView2Environment> environment(new Environment(browser));
      done->Invoke(S_OK, environment.get());
    });
  }).detach();
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder, LPWSTR* versionInfo) {
  (void)browserExecutableFolder;
  return webview2_double::coString(Environment::kVersion, versionInfo);
}

extern "C" LONG STDAPICALLTYPE WebView2DoubleLiveObjects() {
  return webview2_double::liveObjects().load();
}

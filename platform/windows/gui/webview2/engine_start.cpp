/*
 * Loads the WebView2 loader and turns the engine's two asynchronous creations, environment and
 * controller, into calls that return a finished object or an error. Each creation hands the engine
 * a completion handler sharing an Outcome with the caller, then pumpUntil runs the thread's
 * messages until that outcome is answered. The environment comes first, since the controller is
 * created from it. The loader entry and the "already told" flag are shared by the whole process;
 * the rest belongs to one call.
 */
#include "platform/windows/gui/webview2/engine_start.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/windows/gui/webview2/environment_options.h"
#include "platform/windows/known_folder.h"
#include "platform/windows/win_text.h"

namespace platform::win {
namespace {

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The loader that ships beside the program, never one found elsewhere on the search path.
base::Result<CreateEnvironment> loaderEntry() {
  // The first call decides for the whole process: a failed load is remembered and returned to
  // later callers without another attempt.
  static std::once_flag once;
  static base::Result<CreateEnvironment> entry = base::fail("");
  std::call_once(once, [] {
    const std::string path = currentExecutableFolder().value_or(".") + "\\WebView2Loader.dll";
    const HMODULE loader =
        ::LoadLibraryExW(wide(path).value_or(L"").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) {
      entry = base::fail("无法加载 " + path + ": 错误 " + std::to_string(::GetLastError()));
      return;
    }
    auto* found = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (found == nullptr) {
      entry = base::fail(path + " 不是 WebView2 加载器");
      return;
    }
    // The module is not freed here, so the stored function pointer stays valid for later calls.
    entry = found;
  });
  return entry;
}

// The engine's profile lives in the user's local folder: an installation under Program Files is
// not writable, and the profile need not roam.
std::wstring userDataFolder() {
  std::string base = userFolder("LOCALAPPDATA", kLocalAppData);
  if (base.empty()) base = tempDir();
  return wide(base + "\\Vistel\\WebView2").value_or(L"");
}

// Without a runtime every window fails alike: one line says so, the windows' own lines follow.
base::Error engineFailure(HRESULT result) {
  // Process-wide, so several window threads failing together still log a single line; exchange
  // lets just the first one through.
  static std::atomic<bool> told{false};
  const bool missing = result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::string text =
      missing ? "未安装 WebView2 运行时 (Microsoft Edge WebView2 Runtime)，窗口无法创建: "
                "CreateCoreWebView2EnvironmentWithOptions " +
                    hresultText(result)
              : "WebView2 环境创建失败: CreateCoreWebView2EnvironmentWithOptions " +
                    hresultText(result);
  if (!told.exchange(true)) base::logf("[Window] {}", text);
  return base::Error(text, static_cast<int>(result));
}

// What a creation handler was answered; shared with the handler, which the engine may still call
// after the wait has given up.
template <typename T>
struct Outcome {
  // E_PENDING marks "no answer yet", which is what answered() tests.
  HRESULT result = E_PENDING;
  ComRef<T> object;

  bool answered() const { return result != E_PENDING; }
  void take(HRESULT answer, T* made) {
    if (SUCCEEDED(answer) && made != nullptr) {
      // The engine's pointer is lent for the length of the callback; this reference is the one
      // ComRef later releases.
      made->AddRef();
      object.reset(made);
    }
    // Success without an object becomes E_POINTER, so a caller that sees a successful result can
    // use the object without a null check.
    result = SUCCEEDED(answer) && made == nullptr ? E_POINTER : answer;
  }
};

// A creation's completion handler, which fills the outcome.
template <typename Interface, typename T>
ComRef<Interface> completion(const IID& iid, const std::shared_ptr<Outcome<T>>& outcome) {
  // The lambda copies the shared_ptr, so a late answer still writes to a live Outcome, freed along
  // with the handler.
  return handler<Interface, HRESULT, T*>(iid, [outcome](HRESULT result, T* made) {
    outcome->take(result, made);
    return S_OK;
  });
}

}  // namespace

std::string hresultText(HRESULT result) {
  // Eight padded digits after "0x" take 10 characters plus the terminator, so 16 is enough:
  // ERROR_FILE_NOT_FOUND (2) as an HRESULT prints as 0x80070002.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
  return text;
}

// The completion arrives through this thread's messages, so blocking without dispatching would
// stall it. Window procedures of the thread run inside this call, so callers must expect re-entry.
base::Result<void> pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(limit.count());
  while (!done()) {
    const ULONGLONG now = ::GetTickCount64();
    // Checked before the subtraction below, which would otherwise wrap around in unsigned
    // arithmetic.
    if (now >= deadline) return base::fail("等待 WebView2 超时");
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(deadline - now), QS_ALLINPUT);
    MSG message;
    // done() is tested before each message, so those queued behind the completion are left for the
    // thread's own loop.
    while (!done() && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        ::PostQuitMessage(int(message.wParam));
        return base::fail("窗口在 WebView2 就绪前被要求退出");
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return {};
}

base::Result<ComRef<ICoreWebView2Environment>> makeEnvironment() {
  auto create = loaderEntry();
  if (!create) return base::fail(create.error());
  auto outcome = std::make_shared<Outcome<ICoreWebView2Environment>>();
  auto done = completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, outcome);
  const std::wstring folder = userDataFolder();
  const auto options = environmentOptions();
  // The null first argument selects the installed runtime instead of a fixed browser folder.
  // Failure can show here at once or later in the outcome, so both are checked.
  const HRESULT started = (*create)(nullptr, folder.c_str(), options.get(), done.get());
  if (FAILED(started)) return base::fail(engineFailure(started));
  auto waited = pumpUntil([&outcome] { return outcome->answered(); }, kEngineStartLimit);
  if (!waited) return base::fail(waited.error());
  if (FAILED(outcome->result)) return base::fail(engineFailure(outcome->result));
  // The object is a member of the shared outcome, so it needs an explicit move; ComRef cannot be
  // copied.
  return std::move(outcome->object);
}

base::Result<ComRef<ICoreWebView2Controller>> makeController(ICoreWebView2Environment* environment,
                                                             HWND window) {
  auto outcome = std::make_shared<Outcome<ICoreWebView2Controller>>();
  auto done = completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, outcome);
  const HRESULT started = environment->CreateCoreWebView2Controller(window, done.get());
  if (FAILED(started)) {
    return base::fail("CreateCoreWebView2Controller 失败: " + hresultText(started));
  }
  // The handler may run during this wait or, after a timeout, not until later; the caller gets an
  // error then and the late controller stays in the outcome.
  auto waited = pumpUntil([&outcome] { return outcome->answered(); }, kEngineStartLimit);
  if (!waited) return base::fail(waited.error());
  if (FAILED(outcome->result)) {
    return base::fail("WebView2 控件创建失败: " + hresultText(outcome->result));
  }
  return std::move(outcome->object);
}

}  // namespace platform::win

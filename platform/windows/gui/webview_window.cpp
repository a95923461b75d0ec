// The web-view window on Windows: a Win32 pop-up owned by its window thread, with the web engine
// inside (engine_view.h). The window, its engine and every callback live on that one thread;
// other threads reach it through the window's task queue, posted to the window itself so that a
// modal loop (a move drag) keeps serving it.
#include "platform/webview_window.h"

#include <windows.h>
// COM's apartment calls build on windows.h.
#include <objbase.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "platform/windows/gui/engine_view.h"
#include "platform/windows/gui/native_window.h"
#include "platform/windows/win_text.h"

namespace platform {

struct WebViewWindow::Impl : std::enable_shared_from_this<WebViewWindow::Impl> {
  HWND hwnd = nullptr;
  DWORD threadId = 0;
  std::string allowedOrigin;
  std::function<void(const std::string&)> onNewWindow;
  BridgeCalls bridge;
  std::unique_ptr<win::EngineView> engine;
  bool comStarted = false;
  bool restarting = false;   // a new engine view is being made after the browser process ended
  int engineGeneration = 0;  // which engine view the engine's callbacks are about
  bool prePainting = false;  // a hidden window's page renders until the pre-paint timer

  std::mutex mu;  // guards tasks, ended and onGone
  std::deque<std::function<void()>> tasks;
  bool ended = false;  // the window is gone: no task is taken any more
  std::function<void(const std::string&)> onGone;

  bool post(std::function<void()> fn);
  // Runs fn with the engine on the window thread, unless the window is gone by then.
  base::Result<void> postToEngine(std::function<void(win::EngineView&)> fn);
  void runTasks();
  void closeQueue();
  void end();
  void tellGone(const std::string& reason);
  void restartEngine(int generation);
  void showEngine();
};

namespace {

using Impl = WebViewWindow::Impl;

constexpr wchar_t kWindowClass[] = L"VistelWebViewWindow";
// Wakes the window to run its queued tasks.
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT_PTR kPrePaintTimer = 1;
// How long a hidden window's page renders for its pre-paint before it rests.
constexpr UINT kPrePaintMs = 600;
// A window that has not been shown by then rests its page even without a pre-paint.
constexpr UINT kUnseenRestMs = 10'000;
// How long a new view waits for the old browser process to release the user data folder.
constexpr std::chrono::milliseconds kBrowserExitLimit{10'000};

// How often an awaited script's outcome is read back from the page.
constexpr std::chrono::milliseconds kAwaitedPoll{4};
// Numbers the awaited scripts of every window: each keeps its outcome under its own.
std::atomic<uint64_t> awaitedCount{0};

// One answer of the engine, which may come after its caller stopped waiting.
struct EngineAnswer {
  std::mutex mu;  // guards done and json
  std::condition_variable given;
  bool done = false;
  std::optional<std::string> json;
};

// Any thread but the window thread: the value script gives in the page as JSON, waited for until
// deadline; nothing when the engine did not answer by then.
std::optional<std::string> askEngine(Impl& impl, const std::string& script,
                                     std::chrono::steady_clock::time_point deadline) {
  auto answer = std::make_shared<EngineAnswer>();
  auto finish = [answer](std::optional<std::string> json) {
    std::lock_guard lock(answer->mu);
    answer->json = std::move(json);
    answer->done = true;
    answer->given.notify_all();
  };
  auto posted = impl.postToEngine([script, finish](win::EngineView& engine) {
    if (!engine.evaluateForValue(script, finish)) finish(std::nullopt);
  });
  if (!posted) return std::nullopt;
  std::unique_lock lock(answer->mu);
  if (!answer->given.wait_until(lock, deadline, [&] { return answer->done; })) return std::nullopt;
  return answer->json;
}

Impl* implOf(HWND hwnd) {
  return reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void fitEngine(Impl& impl) {
  RECT client{};
  if (impl.engine && ::GetClientRect(impl.hwnd, &client)) impl.engine->resize(client);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  Impl* impl = implOf(hwnd);
  if (impl == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case kRunTasks:
      impl->runTasks();
      return 0;
    case WM_SIZE:
      fitEngine(*impl);
      if (impl->engine && wparam == SIZE_MINIMIZED) impl->engine->setVisible(false);
      if (wparam != SIZE_MINIMIZED && ::IsWindowVisible(hwnd)) impl->showEngine();
      return 0;
    case WM_SHOWWINDOW:
      // Sent before the window shows or hides.
      if (wparam != FALSE && !::IsIconic(hwnd)) {
        impl->showEngine();
      } else if (impl->engine && wparam == FALSE) {
        impl->engine->setVisible(false);
      }
      return 0;
    case WM_QUERYOPEN:
      // A minimised window is about to be restored.
      impl->showEngine();
      return TRUE;
    case win::kPrePaintMessage:
      if (impl->engine && !::IsWindowVisible(hwnd)) {
        impl->engine->setVisible(true);
        impl->prePainting = true;
        ::SetTimer(hwnd, kPrePaintTimer, kPrePaintMs, nullptr);
      }
      return 0;
    case WM_TIMER:
      if (wparam != kPrePaintTimer) break;
      ::KillTimer(hwnd, kPrePaintTimer);
      if (impl->engine && !::IsWindowVisible(hwnd)) {
        impl->engine->setVisible(false);
        if (impl->prePainting) {
          base::logf("[Window] 隐藏预绘制完成 hwnd=0x{} ms={}", base::hex(win::fromHwnd(hwnd)),
                     kPrePaintMs);
        }
      }
      impl->prePainting = false;
      return 0;
    case WM_DPICHANGED: {
      // Onto a monitor of another DPI: the system's suggested rectangle keeps the window's size
      // in logical units.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_MOVE:
      if (impl->engine) impl->engine->parentMoved();
      return 0;
    case WM_SETFOCUS:
      if (impl->engine) impl->engine->focus();
      return 0;
    case WM_DESTROY:
      // Destroyed by destroy() or from outside: either way the window's loop ends.
      impl->end();
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

bool registerWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    // No background: the web view covers the whole client area.
    windowClass.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&windowClass) != 0;
  }();
  return registered;
}

// The hidden pop-up with a thin border; the host places and dresses it.
base::Result<HWND> makeWindow(Impl& impl) {
  if (!registerWindowClass()) return base::fail("RegisterClassExW 失败");
  const HWND hwnd = ::CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, L"", WS_POPUP | WS_BORDER,
                                      CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr, nullptr,
                                      ::GetModuleHandleW(nullptr), &impl);
  if (hwnd == nullptr) {
    return base::fail("CreateWindowExW 失败: 错误 " + std::to_string(::GetLastError()));
  }
  return hwnd;
}

win::EngineSetup engineSetup(const std::shared_ptr<Impl>& impl) {
  std::weak_ptr<Impl> weak = impl;
  win::EngineSetup setup;
  setup.allowedOrigin = impl->allowedOrigin;
  setup.bridge = &impl->bridge;
  setup.onNewWindow = impl->onNewWindow;
  setup.onGone = [weak](const std::string& reason) {
    if (auto self = weak.lock()) self->tellGone(reason);
  };
  setup.onBrowserGone = [weak, generation = impl->engineGeneration] {
    if (auto self = weak.lock()) self->restartEngine(generation);
  };
  setup.later = [weak](std::function<void()> fn) {
    if (auto self = weak.lock()) (void)self->post(std::move(fn));
  };
  return setup;
}

// The window thread joins COM's single-threaded apartment, which the engine requires.
base::Result<void> startCom(Impl& impl) {
  const HRESULT started = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(started)) {
    return base::fail("CoInitializeEx 失败: 0x" + base::hex(static_cast<uint32_t>(started)));
  }
  impl.comStarted = true;
  return {};
}

// Window thread: destroys the window quietly (its loop is not told) and leaves COM.
void forgetWindow(Impl& impl) {
  impl.end();
  if (impl.hwnd != nullptr && implOf(impl.hwnd) == &impl) {
    ::SetWindowLongPtrW(impl.hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(impl.hwnd);
  }
  if (std::exchange(impl.comStarted, false)) ::CoUninitialize();
}

base::Result<std::shared_ptr<Impl>> buildWindow(const WebViewOptions& options) {
  auto impl = std::make_shared<Impl>();
  impl->allowedOrigin = options.allowedOrigin;
  impl->onNewWindow = options.onNewWindow;
  impl->threadId = ::GetCurrentThreadId();
  if (auto com = startCom(*impl); !com) return base::fail(com.error());
  auto hwnd = makeWindow(*impl);
  if (!hwnd) {
    forgetWindow(*impl);
    return base::fail(hwnd.error());
  }
  impl->hwnd = *hwnd;
  auto engine = win::createEngineView(impl->hwnd, engineSetup(impl));
  if (!engine) {
    forgetWindow(*impl);
    return base::fail(engine.error());
  }
  impl->engine = std::move(*engine);
  fitEngine(*impl);
  // The page loads and lays out unseen; it rests if nothing shows or pre-paints it meanwhile.
  ::SetTimer(impl->hwnd, kPrePaintTimer, kUnseenRestMs, nullptr);
  return impl;
}

}  // namespace

bool Impl::post(std::function<void()> fn) {
  std::lock_guard lock(mu);
  if (ended) return false;
  tasks.push_back(std::move(fn));
  if (tasks.size() == 1) ::PostMessageW(hwnd, kRunTasks, 0, 0);
  return true;
}

base::Result<void> Impl::postToEngine(std::function<void(win::EngineView&)> fn) {
  std::weak_ptr<Impl> weak = weak_from_this();
  const bool posted = post([weak, fn = std::move(fn)] {
    auto impl = weak.lock();
    if (impl && impl->engine) fn(*impl->engine);
  });
  if (!posted) return base::fail("web view destroyed");
  return {};
}

void Impl::runTasks() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(mu);
    now.swap(tasks);
  }
  for (auto& task : now) task();
}

// Window thread, as the window goes: the engine first, then the tasks nobody will run.
void Impl::end() {
  if (engine) {
    engine->close();
    engine.reset();
  }
  closeQueue();
}

void Impl::tellGone(const std::string& reason) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lock(mu);
    fn = onGone;
  }
  if (fn) fn(reason);
}

// The browser process ended and every view it served is closed for good. A new view takes the
// old one's place in the same window, and the owner loads the page again as after a renderer
// crash; a window that cannot have one ends, and its owner makes it again.
void Impl::restartEngine(int generation) {
  if (restarting || !engine || generation != engineGeneration) return;
  restarting = true;
  ++engineGeneration;
  base::logf("[Window] WebView2 浏览器进程已退出，重建 web view: hwnd=0x{}",
             base::hex(win::fromHwnd(hwnd)));
  auto old = std::move(engine);
  old->closeAfterBrowserExit(kBrowserExitLimit);
  old.reset();
  bridge.namesWanted();
  auto made = win::createEngineView(hwnd, engineSetup(shared_from_this()));
  restarting = false;
  if (!made) {
    base::logf("[Window] web view 重建失败，关闭窗口: hwnd=0x{} {}", base::hex(win::fromHwnd(hwnd)),
               made.error().text());
    ::DestroyWindow(hwnd);
    return;
  }
  engine = std::move(*made);
  fitEngine(*this);
  // As in a new window, the page loads with the engine rendering, and rests unless shown.
  if (::IsIconic(hwnd)) {
    engine->setVisible(false);
  } else if (!::IsWindowVisible(hwnd)) {
    ::SetTimer(hwnd, kPrePaintTimer, kUnseenRestMs, nullptr);
  }
  tellGone("browser process exited");
}

// Before the window shows: the engine renders again, and once it is on screen a page loaded out
// of sight is made to paint.
void Impl::showEngine() {
  if (!engine) return;
  engine->setVisible(true);
  std::weak_ptr<Impl> weak = weak_from_this();
  (void)post([weak] {
    auto self = weak.lock();
    if (self && self->engine && ::IsWindowVisible(self->hwnd)) self->engine->shown();
  });
}

void Impl::closeQueue() {
  std::lock_guard lock(mu);
  ended = true;
  tasks.clear();
}

WebViewWindow::WebViewWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebViewWindow::~WebViewWindow() {
  destroy();
}

base::Result<std::shared_ptr<WebViewWindow>> WebViewWindow::create(const WebViewOptions& options) {
  auto impl = buildWindow(options);
  if (!impl) return base::failWrap("创建 webview 失败: ", impl.error());
  return std::shared_ptr<WebViewWindow>(new WebViewWindow(std::move(*impl)));
}

NativeHandle WebViewWindow::handle() const {
  return win::fromHwnd(impl_->hwnd);
}

uint32_t WebViewWindow::threadId() const {
  return impl_->threadId;
}

void WebViewWindow::setTitle(const std::string& title) {
  if (auto text = win::wide(title); text && impl_->hwnd) {
    ::SetWindowTextW(impl_->hwnd, text->c_str());
  }
}

base::Result<void> WebViewWindow::bind(const std::string& name, std::vector<ArgType> params,
                                       BoundFunction fn) {
  if (!impl_->engine) return base::fail("web view destroyed");
  // The page script is put in place by the next navigation, once for every bound name.
  impl_->bridge.bind(name, std::move(params), std::move(fn));
  return {};
}

base::Result<void> WebViewWindow::navigate(const std::string& url) {
  return impl_->postToEngine([url](win::EngineView& engine) { (void)engine.navigate(url); });
}

base::Result<void> WebViewWindow::reload() {
  return impl_->postToEngine([](win::EngineView& engine) { (void)engine.reload(); });
}

void WebViewWindow::onWebProcessGone(std::function<void(const std::string& reason)> fn) {
  std::lock_guard lock(impl_->mu);
  impl_->onGone = std::move(fn);
}

base::Result<void> WebViewWindow::evaluate(const std::string& script) {
  if (!impl_->engine) return base::fail("web view destroyed");
  return impl_->engine->evaluate(script);
}

// The engine gives back no promise's outcome: the page keeps it under the script's number, where
// later scripts read it.
base::Result<void> WebViewWindow::evaluateAwaited(const std::string& body,
                                                  std::chrono::milliseconds limit) {
  if (::GetCurrentThreadId() == impl_->threadId) {
    return base::fail("awaited script on the window thread");
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string slot = "[" + std::to_string(++awaitedCount) + "]";
  const std::string start =
      "(()=>{const t=globalThis.__vistelAwaited||(globalThis.__vistelAwaited={});(async()=>{" +
      body + "\n})().then(()=>{t" + slot + "='ok';},(e)=>{t" + slot +
      "=String(e);});return true;})()";
  if (askEngine(*impl_, start, deadline) != "true") return base::fail("script not run");
  const std::string read = "(()=>{const t=globalThis.__vistelAwaited,v=t&&t" + slot +
                           ";if(v!==undefined)delete t" + slot + ";return v??null;})()";
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = askEngine(*impl_, read, deadline);
    if (!value) break;
    if (*value == "\"ok\"") return {};
    if (*value != "null") return base::fail("script failed: " + *value);
    std::this_thread::sleep_for(kAwaitedPoll);
  }
  return base::fail("script not settled in time");
}

base::Result<void> WebViewWindow::dispatch(std::function<void()> fn) {
  if (!impl_->post(std::move(fn))) return base::fail("window thread has ended");
  return {};
}

// The thread's own message loop; WM_QUIT (the window's end, or the quit watcher's post) ends it.
void WebViewWindow::run() {
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// The window, its engine and the thread's COM belong to the window thread; from elsewhere only
// the queue is closed.
void WebViewWindow::destroy() {
  if (::GetCurrentThreadId() != impl_->threadId) {
    impl_->closeQueue();
    return;
  }
  forgetWindow(*impl_);
}

}  // namespace platform

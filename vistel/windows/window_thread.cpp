// The window thread: one per native window, it makes the window, loads its page, runs its loop
// (where bridge calls and dispatched work run) and tears it down on every way out.
#include "vistel/windows/window_thread.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "platform/stack_trace.h"
#include "platform/window_ops.h"
#include "vistel/host/external_url.h"
#include "vistel/windows/bridge.h"
#include "vistel/windows/page_address.h"
#include "vistel/windows/page_recovery.h"
#include "vistel/windows/rect.h"
#include "vistel/windows/window_close.h"
#include "vistel/windows/window_icons.h"
#include "vistel/windows/window_identity.h"
#include "vistel/windows/window_show.h"
#include "vistel/windows/window_teardown.h"

namespace vistel {
namespace {

using Clock = std::chrono::steady_clock;
using ManagerRef = std::shared_ptr<WindowManager::State>;
using WebViewRef = std::shared_ptr<platform::WebViewWindow>;

const char* boolText(bool v) {
  return v ? "true" : "false";
}

// How the window thread's log lines name its window.
struct WindowLabel {
  std::string name;  // the serial, "(idle)" when empty
  std::string idle;  // "true" or "false"
};

WindowLabel labelOf(WindowManager::State& m, const WindowInfo& r, bool idle) {
  std::string name = copyIdentity(m, r).Serial;
  if (name.empty()) name = "(idle)";
  return {name, boolText(idle)};
}

// A page's request for another window opens the address in the system browser under the same
// address rules as the page's own request to open one there.
void openRequestedWindow(const std::string& address) {
  if (auto opened = openExternalURL(address); !opened) {
    base::logf("[Window] 系统浏览器打开失败: {}", opened.error().text());
  }
}

// Makes the web view and hands it to the record; nullptr (logged) when it cannot be made.
WebViewRef createWebView(WindowManager::State& m, WindowInfo& r, const WindowLabel& label) {
  const auto started = Clock::now();
  auto created = platform::WebViewWindow::create(
      {pageOrigin(m), m.engine.shareWebProcess, openRequestedWindow});
  if (!created) {
    // Reported clearly instead of failing later on a missing view.
    base::logf("[Window] webview.New 失败: {}: {} idle={}", created.error().text(), label.name,
               label.idle);
    return nullptr;
  }
  {
    std::lock_guard lock(r.webviewMu);
    r.webview = *created;
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  base::logf("[Window] webview.New 完成 耗时={}ms: {} idle={}", took, label.name, label.idle);
  return *created;
}

// Hides the new window at once and turns it into a caption-less pop-up; returns its handle.
platform::NativeHandle hideAtOnce(WindowInfo& r, const platform::WebViewWindow& webview,
                                  const WindowLabel& label) {
  const platform::NativeHandle handle = webview.handle();
  r.hwnd = handle;
  platform::hideWindow(handle);
  base::logf("[Window] 立即 SW_HIDE hwnd=0x{}: {} idle={}", base::hex(handle), label.name,
             label.idle);
  r.threadID = platform::windowThreadId(handle);
  platform::setPopupStyle(handle);
  return handle;
}

// Where the window goes: the rectangle the parent put in a bound window's parameters, if any.
WindowRect initialRect(WindowManager::State& m, const WindowInfo& r, bool idle,
                       const WindowLabel& label) {
  if (idle) return defaultRect();
  std::string params;
  {
    std::lock_guard lock(m.mu);
    params = r.params.Params;
  }
  auto injected = parseRectFromParams(params);
  if (!injected) return defaultRect();
  base::logf("[Window] 使用主程序注入的 rect ({},{},{},{}): {}", injected->x, injected->y,
             injected->w, injected->h, label.name);
  return *injected;
}

void placeWindow(WindowManager::State& m, const WindowInfo& r, platform::NativeHandle handle,
                 bool idle, const WindowLabel& label) {
  const WindowRect rect = initialRect(m, r, idle, label);
  platform::moveWindow(handle, rect.x, rect.y, rect.w, rect.h);
  base::logf("[Window] MoveWindow 到 ({},{},{},{}): {} idle={}", rect.x, rect.y, rect.w, rect.h,
             label.name, label.idle);
}

void dressWindow(WindowManager::State& m, platform::WebViewWindow& webview,
                 platform::NativeHandle handle, const WindowLabel& label) {
  webview.setTitle("Vistel - " + label.name);
  applyIcon(m, handle);
}

// The page's native functions and the reload after a web-process crash. Both hold the manager
// and the record weakly: the view they live in must not keep them alive.
void connectPage(const ManagerRef& m, const WindowRef& r, platform::WebViewWindow& webview,
                 platform::NativeHandle handle, bool idle, const WindowLabel& label) {
  std::weak_ptr<WindowManager::State> weakManager = m;
  std::weak_ptr<WindowInfo> weakRecord = r;
  ShowOnceFn show = [weakManager, weakRecord](const std::string& reason) {
    auto manager = weakManager.lock();
    auto record = weakRecord.lock();
    if (manager && record) showOnce(*manager, record, reason);
  };
  bindBridge(m, r, webview, handle, idle, show);
  webview.onWebProcessGone([weakManager, weakRecord](const std::string& reason) {
    auto manager = weakManager.lock();
    auto record = weakRecord.lock();
    if (manager && record) recoverPage(*manager, record, reason);
  });
  base::logf("[Window] 所有 Bind 注册完成: {} idle={}", label.name, label.idle);
}

// A placeholder loads its page and joins the pool, still hidden.
void loadPooledPage(WindowManager::State& m, const WindowRef& r, platform::WebViewWindow& webview) {
  const auto id = copyIdentity(m, *r);
  const std::string address = pageAddressToLoad(m, *r, id.WindowID, id.Serial);
  base::logf("[Window] idle 导航: {}", address);
  (void)webview.navigate(address);
  size_t poolSize = 0;
  int64_t target = 0;
  {
    std::lock_guard lock(m.mu);
    m.pool.push_back(r);
    m.creating.erase(r->Placeholder);
    poolSize = m.pool.size();
    target = m.poolTarget;
  }
  base::logf("[Window] idle 加入 pool 当前={}/{} placeholder={}", poolSize, target, id.Placeholder);
}

// A bound window loads its device page and is shown when the page says ready, or by the
// fall-back.
void loadBoundPage(const ManagerRef& m, const WindowRef& r, platform::WebViewWindow& webview) {
  const auto id = copyIdentity(*m, *r);
  const std::string address = pageAddressToLoad(*m, *r, id.WindowID, id.Serial);
  base::logf("[Window] 导航: {}", address);
  (void)webview.navigate(address);
  base::logf("[Window] Navigate 完成（窗口仍隐藏，等待前端 __goReady）: {}", id.Serial);
  startShowFallback(m, r, id.Serial);
}

void runLoop(platform::WebViewWindow& webview, const WindowLabel& label) {
  base::logf("[Window] 进入 w.Run(): {} idle={}", label.name, label.idle);
  webview.run();
  base::logf("[Window] w.Run() 已返回: {} idle={}", label.name, label.idle);
}

// Everything between the pre-check and the tear-down. Returns when the window's loop has ended
// (or the window could not be made); destroyArmed tells the tear-down there is a view.
void runWindowBody(const ManagerRef& m, const WindowRef& r, bool idle, bool& destroyArmed) {
  const WindowLabel label = labelOf(*m, *r, idle);
  const WebViewRef webview = createWebView(*m, *r, label);
  if (!webview) return;
  destroyArmed = true;
  const platform::NativeHandle handle = hideAtOnce(*r, *webview, label);
  placeWindow(*m, *r, handle, idle, label);
  dressWindow(*m, *webview, handle, label);
  connectPage(m, r, *webview, handle, idle, label);
  if (idle) {
    loadPooledPage(*m, r, *webview);
  } else {
    loadBoundPage(m, r, *webview);
  }
  startQuitWatcher(m, r, handle);
  runLoop(*webview, label);
}

void logPanic(WindowManager::State& m, const WindowInfo& r, const char* what) {
  const auto id = copyIdentity(m, r);
  base::logf("[Window] panic: serial={} placeholder={} {}\n{}", id.Serial, id.Placeholder, what,
             platform::currentStackTrace());
}

// The window's whole life on this thread; a failure anywhere is logged, never thrown on.
void runGuarded(const ManagerRef& m, const WindowRef& r, bool idle, bool& destroyArmed) {
  try {
    if (r->quit.fired()) {
      base::logf("[Window] runWindow: webview.New 之前 quit serial={} idle={}",
                 copyIdentity(*m, *r).Serial, boolText(idle));
    } else {
      runWindowBody(m, r, idle, destroyArmed);
    }
  } catch (const std::exception& e) {
    logPanic(*m, *r, e.what());
  } catch (...) {
    logPanic(*m, *r, "unknown failure");
  }
}

}  // namespace

void startWindowThread(const ManagerRef& m, const WindowRef& r, bool idle) {
  std::thread([m, r, idle] { runWindow(m, r, idle); }).detach();
}

void runWindow(const ManagerRef& m, const WindowRef& r, bool idle) {
  bool destroyArmed = false;
  runGuarded(m, r, idle, destroyArmed);
  tearDown(*m, r, destroyArmed);
}

}  // namespace vistel

#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/url.h"
#include "platform/stack_trace.h"
#include "platform/window_ops.h"
#include "vistel/host/external_url.h"
#include "vistel/host/ipc.h"
#include "vistel/windows/bridge.h"
#include "vistel/windows/manager_state.h"
#include "vistel/windows/rect.h"

namespace vistel {
namespace {

using Clock = std::chrono::steady_clock;
using ManagerRef = std::shared_ptr<WindowManager::State>;

const char* boolText(bool v) {
  return v ? "true" : "false";
}

std::string hexHandle(platform::NativeHandle h) {
  return base::hex(h);
}

// The bound-window fall-back: show it anyway when its page has not said ready in time,
// unless it was rebound or hidden meanwhile.
void startShowFallback(const ManagerRef& m, const WindowRef& r, std::string initSerial) {
  std::thread([m, r, initSerial = std::move(initSerial)] {
    try {
      std::this_thread::sleep_for(m->timing.showFallback);
      if (copyIdentity(*m, *r).Serial == initSerial) showOnce(*m, r, "2秒超时保险");
    } catch (const std::exception& e) {
      base::logf("[Window] 2秒超时保险失败: {}", e.what());
    }
  }).detach();
}

// Closes the window when quit fires; ends without doing anything once the thread is done.
void startQuitWatcher(const ManagerRef& m, const WindowRef& r, platform::NativeHandle handle) {
  auto wake = std::make_shared<OneShot>();
  r->quit.onFire([wake] { wake->fire(); });
  r->done.onFire([wake] { wake->fire(); });
  std::thread([m, r, handle, wake] {
    try {
      wake->wait();
      if (r->done.fired()) return;
      const auto id = copyIdentity(*m, *r);
      const uint32_t threadId = r->threadID.load();
      base::logf("[Window] 收到 quit 信号，关闭窗口: {} hwnd=0x{} threadID={}", id.Serial,
                 hexHandle(handle), threadId);
      triggerWindowClose(handle, threadId, m->timing.closeToQuit);
    } catch (const std::exception& e) {
      base::logf("[Window] quit 监视失败: {}", e.what());
    }
  }).detach();
}

void notePageWindowID(WindowManager::State& m, WindowInfo& r, const std::string& windowId) {
  std::lock_guard lock(m.mu);
  r.PageWindowID = windowId;
}

// The page's web process died: load the page this window should show now, so it does not stay
// blank. A bound window gets its device page (the page reconnects under the same binding), a
// pooled one its placeholder page.
void recoverPage(WindowManager::State& m, const WindowRef& r, const std::string& reason) {
  const auto id = copyIdentity(m, *r);
  std::string address;
  if (isDeviceBound(id.Serial, id.Placeholder)) {
    address = m.pageAddress(id.WindowID, id.Serial);
    notePageWindowID(m, *r, id.WindowID);
  } else if (!id.Placeholder.empty() && !id.Serial.empty()) {
    address = m.pageAddress(id.Placeholder, id.Placeholder);
    notePageWindowID(m, *r, id.Placeholder);
  }
  base::logf(
      "[Window] web 进程已退出({})，重新加载页面: window_id={} serial={} placeholder={} url={}",
      reason, id.WindowID, id.Serial, id.Placeholder, address.empty() ? "(当前)" : address);
  expectRegistryUnlocked("navigate");
  std::lock_guard lock(r->webviewMu);
  if (!r->webview || r->destroyed.load() != 0) return;
  if (address.empty()) {
    (void)r->webview->reload();
  } else {
    (void)r->webview->navigate(address);
  }
}

// Destroys the web view once, on the window thread; script evaluation elsewhere takes the
// same lock and checks destroyed, so it never touches a destroyed view.
void destroyStep(const WindowRef& r) {
  std::lock_guard lock(r->webviewMu);
  int32_t expected = 0;
  if (r->destroyed.compare_exchange_strong(expected, 1)) {
    if (r->webview) r->webview->destroy();
    r->webview.reset();
  }
}

// A page's request for another window opens the address in the system browser under the same
// address rules as the page's own request to open one there.
void openRequestedWindow(const std::string& address) {
  if (auto opened = openExternalURL(address); !opened) {
    base::logf("[Window] 系统浏览器打开失败: {}", opened.error().text());
  }
}

void cleanUp(WindowManager::State& m, const WindowRef& r) {
  const auto id = copyIdentity(m, *r);
  const bool deviceBound = isDeviceBound(id.Serial, id.Placeholder);
  base::logf("[Window] runWindow 退出 serial={} placeholder={} deviceBound={}", id.Serial,
             id.Placeholder, boolText(deviceBound));
  r->done.fire();
  {
    std::lock_guard lock(m.mu);
    // SwitchSerial re-keys a record under its new serial, so the key need not be its window
    // id: drop every entry that maps to this record.
    std::erase_if(m.windows, [&](const auto& entry) { return entry.second == r; });
    std::erase(m.pool, r);
    m.creating.erase(id.Placeholder);
  }
  if (deviceBound && m.ipc != nullptr) {
    expectRegistryUnlocked("window_closed");
    m.ipc->SendWindowEvent("window_closed", id.WindowID, id.LeaseID, id.Serial);
  }
  base::logf("[Window] 清理完成 serial={} placeholder={}", id.Serial, id.Placeholder);
}

// Steps 3 to 16: everything between the pre-check and the tear-down. Returns when the
// window's loop has ended (or the window could not be made).
void runWindowBody(const ManagerRef& m, const WindowRef& r, bool idle, bool& destroyArmed) {
  const std::string idleText = boolText(idle);
  std::string label = copyIdentity(*m, *r).Serial;
  if (label.empty()) label = "(idle)";

  const auto started = Clock::now();
  auto created = platform::WebViewWindow::create(
      {m->origin(), m->engine.shareWebProcess, openRequestedWindow});
  if (!created) {
    // Reported clearly instead of failing later on a missing view.
    base::logf("[Window] webview.New 失败: {}: {} idle={}", created.error().text(), label,
               idleText);
    return;
  }
  auto webview = *created;
  {
    std::lock_guard lock(r->webviewMu);
    r->webview = webview;
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  base::logf("[Window] webview.New 完成 耗时={}ms: {} idle={}", took, label, idleText);
  destroyArmed = true;

  const platform::NativeHandle handle = webview->handle();
  r->hwnd = handle;
  platform::hideWindow(handle);
  base::logf("[Window] 立即 SW_HIDE hwnd=0x{}: {} idle={}", hexHandle(handle), label, idleText);
  r->threadID = platform::windowThreadId(handle);
  platform::setPopupStyle(handle);

  WindowRect rect = defaultRect();
  if (!idle) {
    std::string params;
    {
      std::lock_guard lock(m->mu);
      params = r->params.Params;
    }
    if (auto injected = parseRectFromParams(params)) {
      rect = *injected;
      base::logf("[Window] 使用主程序注入的 rect ({},{},{},{}): {}", rect.x, rect.y, rect.w, rect.h,
                 label);
    }
  }
  platform::moveWindow(handle, rect.x, rect.y, rect.w, rect.h);
  base::logf("[Window] MoveWindow 到 ({},{},{},{}): {} idle={}", rect.x, rect.y, rect.w, rect.h,
             label, idleText);

  webview->setTitle("Vistel - " + label);
  m->applyIcon(handle);

  std::weak_ptr<WindowManager::State> weakManager = m;
  std::weak_ptr<WindowInfo> weakRecord = r;
  ShowOnceFn show = [weakManager, weakRecord](const std::string& reason) {
    auto manager = weakManager.lock();
    auto record = weakRecord.lock();
    if (manager && record) showOnce(*manager, record, reason);
  };
  bindBridge(m, r, *webview, handle, idle, show);
  webview->onWebProcessGone([weakManager, weakRecord](const std::string& reason) {
    auto manager = weakManager.lock();
    auto record = weakRecord.lock();
    if (manager && record) recoverPage(*manager, record, reason);
  });
  base::logf("[Window] 所有 Bind 注册完成: {} idle={}", label, idleText);

  const auto id = copyIdentity(*m, *r);
  const std::string address = m->pageAddress(id.WindowID, id.Serial);
  notePageWindowID(*m, *r, id.WindowID);
  if (idle) {
    base::logf("[Window] idle 导航: {}", address);
    (void)webview->navigate(address);
    size_t poolSize = 0;
    int64_t target = 0;
    {
      std::lock_guard lock(m->mu);
      m->pool.push_back(r);
      m->creating.erase(r->Placeholder);
      poolSize = m->pool.size();
      target = m->poolTarget;
    }
    base::logf("[Window] idle 加入 pool 当前={}/{} placeholder={}", poolSize, target,
               id.Placeholder);
  } else {
    base::logf("[Window] 导航: {}", address);
    (void)webview->navigate(address);
    base::logf("[Window] Navigate 完成（窗口仍隐藏，等待前端 __goReady）: {}", id.Serial);
    startShowFallback(m, r, id.Serial);
  }

  startQuitWatcher(m, r, handle);

  base::logf("[Window] 进入 w.Run(): {} idle={}", label, idleText);
  webview->run();
  base::logf("[Window] w.Run() 已返回: {} idle={}", label, idleText);
}

}  // namespace

WindowIdentity copyIdentity(WindowManager::State& m, const WindowInfo& r) {
  std::lock_guard lock(m.mu);
  return {r.WindowID, r.LeaseID, r.Serial, r.Placeholder};
}

void fireQuit(const WindowRef& r) {
  expectRegistryUnlocked("quit");
  r->quit.fire();
}

void startWindowThread(const ManagerRef& m, const WindowRef& r, bool idle) {
  std::thread([m, r, idle] { runWindow(m, r, idle); }).detach();
}

void runWindow(const ManagerRef& m, const WindowRef& r, bool idle) {
  bool destroyArmed = false;
  try {
    if (r->quit.fired()) {
      base::logf("[Window] runWindow: webview.New 之前 quit serial={} idle={}",
                 copyIdentity(*m, *r).Serial, boolText(idle));
    } else {
      runWindowBody(m, r, idle, destroyArmed);
    }
  } catch (const std::exception& e) {
    const auto id = copyIdentity(*m, *r);
    base::logf("[Window] panic: serial={} placeholder={} {}\n{}", id.Serial, id.Placeholder,
               e.what(), platform::currentStackTrace());
  } catch (...) {
    const auto id = copyIdentity(*m, *r);
    base::logf("[Window] panic: serial={} placeholder={} {}\n{}", id.Serial, id.Placeholder,
               "unknown failure", platform::currentStackTrace());
  }
  // The tear-down runs on every way out and must never take the process down.
  try {
    if (destroyArmed) destroyStep(r);
  } catch (const std::exception& e) {
    base::logf("[Window] 销毁 webview 失败: {}", e.what());
  }
  try {
    cleanUp(*m, r);
  } catch (const std::exception& e) {
    base::logf("[Window] 清理失败: {}", e.what());
    r->done.fire();
  }
}

void showOnce(WindowManager::State& m, const WindowRef& r, const std::string& reason) {
  int32_t expected = 0;
  if (!r->shown.compare_exchange_strong(expected, 1)) return;
  const platform::NativeHandle handle = r->hwnd.load();
  auto id = copyIdentity(m, *r);
  base::logf("[Window] ShowWindow(SW_SHOW) 原因={} hwnd=0x{}: {}", reason, hexHandle(handle),
             id.Serial);
  platform::showWindow(handle);
  platform::setForegroundWindow(handle);
  base::logf("[Window] ShowWindow 完成: {}", id.Serial);
  id = copyIdentity(m, *r);
  expectRegistryUnlocked("window_ready");
  if (m.ipc != nullptr) {
    m.ipc->SendWindowEventWithHwnd("window_ready", id.WindowID, id.LeaseID, id.Serial, handle);
  }
}

void triggerWindowClose(platform::NativeHandle handle, uint32_t threadId,
                        std::chrono::milliseconds closeToQuit) {
  expectRegistryUnlocked("close wait");
  if (handle != 0 && platform::isWindow(handle)) platform::postCloseRequest(handle);
  std::this_thread::sleep_for(closeToQuit);
  // The quit ends the loop even when the window was already gone or ignored the close.
  if (threadId != 0) platform::postQuitToThread(threadId);
}

std::string WindowManager::State::origin() const {
  return "http://127.0.0.1:" + std::to_string(httpPort);
}

std::string WindowManager::State::pageAddress(const std::string& windowId,
                                              const std::string& serial) const {
  // Escaped so that an id or serial cannot add or change query parameters.
  return origin() + "/?window_id=" + base::queryEscape(windowId) +
         "&serial=" + base::queryEscape(serial);
}

void WindowManager::State::applyIcon(platform::NativeHandle handle) {
  std::function<void(platform::NativeHandle)> set;
  {
    std::lock_guard lock(iconMu);
    set = setIcon;
  }
  if (set) set(handle);
}

}  // namespace vistel

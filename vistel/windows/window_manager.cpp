/*
 * Opens, finds and raises windows through a shared registry: windows holds the bound ones by key,
 * pool the spare ones. Open tries a live window under the same key first, then the front of the
 * pool, then a new window on its own thread. Methods copy references or handles under the registry
 * lock and act on them after releasing it, because steps such as navigating or firing a quit must
 * not run under it.
 */
#include "vistel/windows/window_manager.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "platform/window_ops.h"
#include "vistel/host/ipc.h"
#include "vistel/windows/manager_state.h"
#include "vistel/windows/page_address.h"
#include "vistel/windows/rect.h"
#include "vistel/windows/test_hooks.h"
#include "vistel/windows/window_close.h"
#include "vistel/windows/window_show.h"
#include "vistel/windows/window_thread.h"

namespace vistel {
namespace {

using ManagerRef = std::shared_ptr<WindowManager::State>;

// Restores and raises a window, as activating it from the parent does.
void activateHandle(platform::NativeHandle handle) {
  platform::restoreWindow(handle);
  platform::setForegroundWindow(handle);
}

base::Result<void> reuseWindow(const ManagerRef& m, const WindowRef& r, const WindowParams& p) {
  const auto handle = r->hwnd.load();
  base::logf("[Window] 复用池窗口: serial={} hwnd=0x{}", p.Serial, base::hex(handle));
  std::string windowId;
  {
    // Identity fields are rewritten under the registry lock, which guards them everywhere.
    std::lock_guard lock(m->mu);
    // Without a new id the window keeps its own, and that becomes the map key below.
    if (!p.WindowID.empty()) r->WindowID = p.WindowID;
    r->LeaseID = p.LeaseID;
    r->Serial = p.Serial;
    r->params = p;
    windowId = r->WindowID;
  }
  r->shown = 0;
  // Without a usable rect the window stays where it was.
  if (auto rect = parseRectFromParams(p.Params)) {
    platform::moveWindow(handle, rect->x, rect->y, rect->w, rect->h);
    base::logf("[Window] 复用 MoveWindow ({},{},{},{}): {}", rect->x, rect->y, rect->w, rect->h,
               p.Serial);
  }
  {
    std::lock_guard lock(m->mu);
    m->windows[windowId] = r;
    r->PageWindowID = windowId;
  }
  const std::string address = pageAddress(*m, windowId, p.Serial);
  {
    expectRegistryUnlocked("navigate");
    std::lock_guard lock(r->webviewMu);
    if (!r->webview || r->destroyed.load() != 0) {
      return base::fail("复用窗口 webview 已销毁: " + p.Serial);
    }
    (void)r->webview->navigate(address);
  }
  base::logf("[Window] 复用 Dispatch Navigate: {}", address);
  startReuseFallback(m, r, p.Serial);
  return {};
}

}  // namespace

WindowManager::WindowManager(int httpPort, IPC& ipc)
    : state_(std::make_shared<State>(httpPort, &ipc)) {
  applyTestHooks(state_->timing, state_->engine);
}

WindowManager::~WindowManager() {
  // A ticker sees this at its next tick and ends. Windows are not closed here; CloseAll asks for
  // that.
  state_->stopping = true;
}

base::Result<void> WindowManager::Open(WindowParams p) {
  const auto& m = state_;
  // The window id wins as the key; with an empty id and serial "A1" the key is "A1".
  const std::string key = !p.WindowID.empty() ? p.WindowID : p.Serial;
  WindowRef existing;
  {
    std::lock_guard lock(m->mu);
    if (auto it = m->windows.find(key); it != m->windows.end()) existing = it->second;
  }
  const auto forget = [&] {
    std::lock_guard lock(m->mu);
    // The lock was released since the lookup, so another call may have registered a new window
    // under key; comparing with existing spares that one.
    if (auto it = m->windows.find(key); it != m->windows.end() && it->second == existing) {
      m->windows.erase(it);
    }
  };
  if (existing) {
    const auto handle = existing->hwnd.load();
    // Once done has fired the window thread has finished its clean-up, so the entry is dropped
    // whatever the handle says.
    if (existing->done.fired()) {
      forget();
      base::logf("[Window] Open: 旧窗口 done 已关闭，继续找池/创建: {}", p.Serial);
    } else if (handle != 0 && platform::isWindow(handle)) {
      base::logf("[Window] Open: 窗口活跃 hwnd=0x{}，激活: {}", base::hex(handle), p.Serial);
      activateHandle(handle);
      return {};
    } else {
      base::logf("[Window] Open: 旧窗口未活跃 hwnd=0x{} alive={}: {}", base::hex(handle), "false",
                 p.Serial);
      forget();
    }
  }

  WindowRef pooled;
  {
    std::lock_guard lock(m->mu);
    if (!m->pool.empty()) {
      pooled = m->pool.front();
      m->pool.pop_front();
    }
  }
  if (pooled) return reuseWindow(m, pooled, p);

  base::logf("[Window] Open: 池空，临时创建: {}", p.Serial);
  auto r = std::make_shared<WindowInfo>();
  // No other thread can see r before it enters the map, so its fields are filled without the lock.
  // p is moved last, after its other uses here.
  r->WindowID = key;
  r->LeaseID = p.LeaseID;
  r->Serial = p.Serial;
  r->params = std::move(p);
  {
    std::lock_guard lock(m->mu);
    m->windows[key] = r;
  }
  startWindowThread(m, r, /*idle=*/false);
  return {};
}

// Searches by Serial and takes the first match in map order, whereas ActivateWindow looks up the
// map key.
base::Result<void> WindowManager::Activate(const std::string& serial) {
  platform::NativeHandle handle = 0;
  bool found = false;
  {
    std::lock_guard lock(state_->mu);
    for (const auto& [key, r] : state_->windows) {
      if (r->Serial == serial) {
        handle = r->hwnd.load();
        found = true;
        break;
      }
    }
  }
  if (!found) return base::fail("窗口不存在: " + serial);
  // A handle of 0 means the window does not exist yet; the call then succeeds without raising
  // anything.
  if (handle != 0) activateHandle(handle);
  return {};
}

base::Result<void> WindowManager::ActivateWindow(const std::string& windowId) {
  platform::NativeHandle handle = 0;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->windows.find(windowId);
    if (it == state_->windows.end()) return base::fail("窗口不存在: " + windowId);
    handle = it->second->hwnd.load();
  }
  if (handle != 0) activateHandle(handle);
  return {};
}

std::vector<std::string> WindowManager::List() {
  std::vector<std::string> serials;
  std::lock_guard lock(state_->mu);
  serials.reserve(state_->windows.size());
  for (const auto& [key, r] : state_->windows) serials.push_back(r->Serial);
  return serials;
}

// Fires the quits and returns without waiting for the window threads; the registry entries are
// left in place. The references in all keep the records alive once the lock is released.
void WindowManager::CloseAll() {
  std::vector<WindowRef> all;
  {
    std::lock_guard lock(state_->mu);
    for (const auto& [key, r] : state_->windows) all.push_back(r);
    all.insert(all.end(), state_->pool.begin(), state_->pool.end());
  }
  for (const auto& r : all) fireQuit(r);
}

std::optional<WindowPageInfo> WindowManager::lookupPage(const std::string& key) {
  std::lock_guard lock(state_->mu);
  auto it = state_->windows.find(key);
  if (it == state_->windows.end()) return std::nullopt;
  // Returned by value, so the caller can use it after the lock is released.
  return WindowPageInfo{it->second->WindowID, it->second->LeaseID, it->second->params};
}

int WindowManager::httpPort() const {
  return state_->httpPort;
}

}  // namespace vistel

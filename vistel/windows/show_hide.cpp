// Binding pool windows to devices and taking them back: Show, Hide, Close and the switches.
#include "vistel/windows/show_hide.h"

#include "base/json.h"
#include "base/log.h"
#include "platform/window_ops.h"
#include "platform/work_area.h"
#include "vistel/host/ipc.h"
#include "vistel/windows/rect.h"
#include "vistel/windows/window_close.h"
#include "vistel/windows/window_identity.h"
#include "vistel/windows/window_show.h"
#include "vistel/windows/window_thread.h"

namespace vistel {
namespace {

using ManagerRef = std::shared_ptr<WindowManager::State>;

const char* boolText(bool v) {
  return v ? "true" : "false";
}

bool usable(const ShowRect& r) {
  return r.w >= kMinWindowSide && r.h >= kMinWindowSide;
}

// Where Show puts a pooled window: the requested rectangle when it is usable, else centred.
WindowRect showPlacement(const ShowRect& requested) {
  const WindowRect given{requested.x, requested.y, requested.w, requested.h};
  if (usable(requested)) return given;
  const auto area = platform::primaryWorkArea();
  // Without a display, or with an empty work area, there is nothing to centre on, so the requested
  // rectangle is passed on even though it is too small.
  if (!area || area->right - area->left <= 0 || area->bottom - area->top <= 0) return given;
  const WindowRect centred = defaultRect(*area);
  base::logf("[Window] Show: rect 为零值，使用默认居中 ({},{},{},{})", centred.x, centred.y,
             centred.w, centred.h);
  return centred;
}

// The fall-back window's Params: the given text with the requested rectangle as "rect".
std::string paramsWithRect(const std::string& params, const ShowRect& r) {
  // A size below 1 leaves the text untouched, along with any "rect" it already has. The limit is
  // lower than in usable: 30 by 30 is still written here, though parseRectFromParams turns it
  // down.
  if (r.w < 1 || r.h < 1) return params;
  auto decoded = base::parseJson(params);
  // Text that is not a JSON object is dropped for a fresh object; in an object, the members other
  // than "rect" stay.
  base::Json object = decoded && decoded->is_object() ? *decoded : base::Json::object();
  object["rect"] = base::Json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}};
  try {
    return base::encodeJson(object);
  } catch (const std::exception&) {
    return params;
  }
}

// Show step 4, after the lock: place, show, raise and report a pooled window just bound.
void showPooled(WindowManager::State& m, const WindowRef& r, const WindowIdentity& id,
                const ShowRect& requested) {
  // Runs without the lock, so it reports id, the copy made while binding; the fields in r may have
  // been rewritten by another call by now.
  const auto handle = r->hwnd.load();
  const WindowRect rect = showPlacement(requested);
  platform::moveWindow(handle, rect.x, rect.y, rect.w, rect.h);
  platform::showWindow(handle);
  platform::setForegroundWindow(handle);
  sendWindowReady(m, id, handle);
  base::logf("[Window] Show: placeholder={} → device={} hwnd=0x{} rect=({},{},{},{}) [复用]",
             id.Placeholder, id.Serial, base::hex(handle), rect.x, rect.y, rect.w, rect.h);
}

// Engines present the last frame they showed for a moment when a window is shown again, and the
// next showing of a pooled window may be for another device: the page blanks its picture and
// answers once that blank frame is on screen (or the wait ends), and only then does the window go.
void blankPicture(const WindowManager::State& m, WindowInfo& r) {
  std::shared_ptr<platform::WebViewWindow> webview;
  {
    std::lock_guard lock(r.webviewMu);
    if (r.destroyed.load() == 0) webview = r.webview;
  }
  if (!webview) return;
  expectRegistryUnlocked("blank picture");
  const auto blanked = webview->evaluateAwaited("await globalThis.__vistelBlankPicture?.();",
                                                m.timing.blankBeforeHide);
  if (!blanked) {
    base::logf("[Window] 清空画面未确认 hwnd=0x{}: {}", base::hex(r.hwnd.load()),
               blanked.error().text());
  }
}

// The registry entry of the window bound to serial, or the end. Registry lock held.
auto windowOfSerialLocked(WindowManager::State& m, const std::string& serial) {
  return std::find_if(m.windows.begin(), m.windows.end(),
                      [&](const auto& entry) { return entry.second->Serial == serial; });
}

}  // namespace

// Binds a window to windowId in one of two ways. A live pool window with this placeholder is
// taken, rebound and shown before the call returns; otherwise a new window is registered and
// handed to startWindowThread, with the rectangle passed along in its params.
base::Result<void> WindowManager::Show(const std::string& windowId, const std::string& leaseId,
                                       const std::string& placeholder, const std::string& serial,
                                       ShowRect rect, const std::string& wsURL,
                                       const std::string& remoteURL, const std::string& params,
                                       const std::string& localKey, const std::string& remark) {
  if (windowId.empty() || leaseId.empty()) return base::fail("缺少 window_id 或 lease_id");
  const auto& m = state_;
  WindowRef pooled;
  WindowIdentity id;
  {
    std::lock_guard lock(m->mu);
    auto it = std::find_if(m->pool.begin(), m->pool.end(),
                           [&](const WindowRef& r) { return r->Placeholder == placeholder; });
    if (it != m->pool.end()) {
      const auto handle = (*it)->hwnd.load();
      if (handle == 0 || !platform::isWindow(handle)) {
        // A dead placeholder leaves the pool; its thread ends by itself.
        base::logf("[Window] Show: placeholder={} hwnd=0x{} 已失效，从 pool 移除走兜底",
                   placeholder, base::hex(handle));
        m->pool.erase(it);
      } else {
        pooled = *it;
        // Taken out under the same lock that binds it below, so two calls cannot get the same
        // window.
        m->pool.erase(it);
      }
    }
    if (pooled) {
      // The pool window was already removed, so a refused call has to put it back. It returns at
      // the end, which also makes it the newest for Hide's eviction.
      if (m->windows.contains(windowId)) {
        m->pool.push_back(pooled);
        return base::fail("window_id " + windowId + " 已活跃");
      }
      pooled->WindowID = windowId;
      pooled->LeaseID = leaseId;
      pooled->Serial = serial;
      // The whole params are replaced, without the requested rectangle, which showPooled applies
      // directly. PageWindowID stays, since the page already loaded keeps the id it was given.
      pooled->params =
          WindowParams{windowId, leaseId, serial, localKey, remark, wsURL, remoteURL, params};
      pooled->shown = 1;
      m->windows[windowId] = pooled;
      id = WindowIdentity{windowId, leaseId, serial, pooled->Placeholder};
    }
  }
  if (pooled) {
    showPooled(*m, pooled, id, rect);
    return {};
  }

  base::logf("[Window] Show 兜底: placeholder={} 不在池中，创建新窗口 device={} rect=({},{},{},{})",
             placeholder, serial, rect.x, rect.y, rect.w, rect.h);
  auto r = std::make_shared<WindowInfo>();
  {
    std::lock_guard lock(m->mu);
    // The id has not been checked on this path yet. Check and insert share one lock, so of two
    // calls with the same id the second fails.
    if (m->windows.contains(windowId)) return base::fail("window_id " + windowId + " 已活跃");
    r->WindowID = windowId;
    r->LeaseID = leaseId;
    r->Serial = serial;
    r->Placeholder = placeholder;
    r->params = WindowParams{windowId, leaseId, serial,    localKey,
                             remark,   wsURL,   remoteURL, paramsWithRect(params, rect)};
    m->windows[windowId] = r;
  }
  startWindowThread(m, r, /*idle=*/false);
  base::logf("[Window] Show 兜底已启动: placeholder={} device={} (异步 Navigate 加载)", placeholder,
             serial);
  return {};
}

base::Result<void> hideWindowOp(const ManagerRef& m, const std::string& windowId,
                                const std::string& leaseId, BlankFirst blank) {
  WindowRef r, duplicate, evicted;
  std::string serial, placeholder;
  int64_t target = 0;
  {
    std::unique_lock lock(m->mu);
    auto it = m->windows.find(windowId);
    if (it == m->windows.end()) return base::fail("window_id " + windowId + " 未活跃");
    r = it->second;
    if (!leaseId.empty() && leaseId != r->LeaseID) {
      const std::string current = r->LeaseID;
      lock.unlock();
      base::logf("[Window] 忽略过期 Hide: window_id={} lease={} current={}", windowId, leaseId,
                 current);
      return {};
    }
    serial = r->Serial;
    placeholder = r->Placeholder;
    m->windows.erase(it);
    r->Serial = r->Placeholder;
    r->LeaseID.clear();
    r->shown = 0;
    auto same = std::find_if(m->pool.begin(), m->pool.end(),
                             [&](const WindowRef& p) { return p->Placeholder == placeholder; });
    if (same != m->pool.end()) {
      duplicate = *same;
      m->pool.erase(same);
    }
    target = m->poolTarget;
    if (target != 0) {
      if (static_cast<int64_t>(m->pool.size()) >= target) {
        evicted = m->pool.front();
        m->pool.pop_front();
      }
      m->pool.push_back(r);
    }
  }
  const auto handle = r->hwnd.load();
  if (target == 0) {
    base::logf("[Window] Hide: poolTarget=0，销毁窗口 placeholder={}", placeholder);
    if (duplicate) fireQuit(duplicate);
    fireQuit(r);
    return {};
  }
  if (duplicate) {
    base::logf("[Window] Hide: pool 中已有 {}，销毁旧窗口 hwnd=0x{}", placeholder,
               base::hex(duplicate->hwnd.load()));
    fireQuit(duplicate);
  }
  if (evicted) {
    base::logf("[Window] Hide: 池满，驱逐最早窗口 placeholder={} hwnd=0x{} 让位给 {}",
               evicted->Placeholder, base::hex(evicted->hwnd.load()), placeholder);
    fireQuit(evicted);
  }
  if (handle != 0 && platform::isWindow(handle)) {
    if (blank == BlankFirst::Yes) blankPicture(*m, *r);
    platform::hideWindow(handle);
  }
  base::logf("[Window] Hide: device={} → placeholder={} hwnd=0x{} 放回池", serial, placeholder,
             base::hex(handle));
  return {};
}

base::Result<void> WindowManager::Hide(const std::string& windowId, const std::string& leaseId) {
  return hideWindowOp(state_, windowId, leaseId, BlankFirst::Yes);
}

base::Result<void> WindowManager::Close(const std::string& serial) {
  const auto& m = state_;
  WindowRef r;
  {
    std::lock_guard lock(m->mu);
    if (auto it = windowOfSerialLocked(*m, serial); it != m->windows.end()) r = it->second;
  }
  // Blanked while still registered: the pool watcher never finds its placeholder missing then.
  if (r) blankPicture(*m, *r);
  size_t poolSizeBefore = 0;
  {
    std::lock_guard lock(m->mu);
    r = nullptr;
    if (auto it = windowOfSerialLocked(*m, serial); it != m->windows.end()) {
      r = it->second;
      m->windows.erase(it);
    }
    poolSizeBefore = m->pool.size();
  }
  if (!r) {
    base::logf("[Window] Close: serial={} 未找到活跃窗口", serial);
    return {};
  }
  const auto handle = r->hwnd.load();
  const bool alive = handle != 0 && platform::isWindow(handle);
  base::logf("[Window] Close: serial={} hwnd=0x{} alive={} 隐藏+放回池", serial, base::hex(handle),
             boolText(alive));
  if (alive) platform::hideWindow(handle);
  {
    expectRegistryUnlocked("navigate");
    std::lock_guard lock(r->webviewMu);
    if (r->webview && r->destroyed.load() == 0) (void)r->webview->navigate("about:blank");
  }
  bool pooled = false;
  size_t poolSize = 0;
  int64_t target = 0;
  {
    std::lock_guard lock(m->mu);
    r->Serial.clear();
    r->params = WindowParams{};
    r->shown = 0;
    target = m->poolTarget;
    if (static_cast<int64_t>(m->pool.size()) < target) {
      m->pool.push_back(r);
      pooled = true;
    }
    poolSize = m->pool.size();
  }
  if (pooled) {
    base::logf("[Window] 放回池，当前池大小={}/{}: {}", poolSize, target, serial);
  } else {
    base::logf("[Window] 池已满({})，销毁释放: {}", poolSizeBefore, serial);
    fireQuit(r);
  }
  return {};
}

// Moves an entry to a new key. oldSerial is looked up as a map key, which is the serial for
// windows opened without a window id. The checks come before the first change, so a failure leaves
// the registry as it was.
base::Result<void> WindowManager::SwitchSerial(const std::string& oldSerial,
                                               const std::string& serial) {
  if (oldSerial.empty() || serial.empty() || oldSerial == serial) {
    return base::fail("无效参数 old=" + oldSerial + " new=" + serial);
  }
  const auto& m = state_;
  WindowRef r;
  std::string placeholder;
  {
    std::lock_guard lock(m->mu);
    auto it = m->windows.find(oldSerial);
    if (it == m->windows.end()) return base::fail("窗口不存在: " + oldSerial);
    if (m->windows.contains(serial)) return base::fail("newSerial " + serial + " 已活跃");
    r = it->second;
    m->windows.erase(it);
    r->Serial = serial;
    m->windows[serial] = r;
    placeholder = r->Placeholder;
  }
  base::logf("[Window] SwitchSerial: {} → {} hwnd=0x{} placeholder={}", oldSerial, serial,
             base::hex(r->hwnd.load()), placeholder);
  return {};
}

// Rewrites the session fields of a registered window in place. The map key stays windowId, and
// neither the native window nor its page is touched here.
base::Result<void> WindowManager::SwitchSession(
    const std::string& windowId, const std::string& oldLeaseId, const std::string& leaseId,
    const std::string& serial, const std::string& localKey, const std::string& remark,
    const std::string& wsURL, const std::string& remoteURL) {
  if (windowId.empty() || leaseId.empty() || serial.empty()) {
    return base::fail("缺少 window_id、lease_id 或 serial");
  }
  const auto& m = state_;
  {
    std::lock_guard lock(m->mu);
    auto it = m->windows.find(windowId);
    if (it == m->windows.end()) return base::fail("窗口不存在: " + windowId);
    auto& r = *it->second;
    // Unlike in Hide, a stale lease is an error here; an empty oldLeaseId skips the check.
    if (!oldLeaseId.empty() && oldLeaseId != r.LeaseID) {
      return base::fail("过期租约: window_id=" + windowId + " lease=" + oldLeaseId +
                        " current=" + r.LeaseID);
    }
    r.LeaseID = leaseId;
    r.Serial = serial;
    r.params.WindowID = windowId;
    r.params.LeaseID = leaseId;
    r.params.Serial = serial;
    r.params.LocalKey = localKey;
    r.params.Remark = remark;
    // An empty address keeps the current one, while localKey and remark overwrite theirs even when
    // empty.
    if (!wsURL.empty()) r.params.WsURL = wsURL;
    if (!remoteURL.empty()) r.params.RemoteURL = remoteURL;
  }
  base::logf("[Window] SwitchSession: window_id={} lease={} serial={}", windowId, leaseId, serial);
  return {};
}

}  // namespace vistel

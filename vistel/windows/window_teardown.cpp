// The end of a window, on its own thread once its loop has ended: the view destroyed, the record
// out of the registry and the parent told.
#include "vistel/windows/window_teardown.h"

#include "base/log.h"
#include "vistel/host/ipc.h"
#include "vistel/windows/window_identity.h"

namespace vistel {
namespace {

const char* boolText(bool v) {
  return v ? "true" : "false";
}

// Destroys the web view once, on the window thread; script evaluation elsewhere takes the
// same lock and checks destroyed, so it never touches a destroyed view.
void destroyWebView(WindowInfo& r) {
  std::lock_guard lock(r.webviewMu);
  int32_t expected = 0;
  if (r.destroyed.compare_exchange_strong(expected, 1)) {
    if (r.webview) r.webview->destroy();
    r.webview.reset();
  }
}

// Takes the window out of the registry and the pool and tells the parent a bound window closed.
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

}  // namespace

void tearDown(WindowManager::State& m, const WindowRef& r, bool destroyArmed) {
  try {
    if (destroyArmed) destroyWebView(*r);
  } catch (const std::exception& e) {
    base::logf("[Window] 销毁 webview 失败: {}", e.what());
  }
  try {
    cleanUp(m, r);
  } catch (const std::exception& e) {
    base::logf("[Window] 清理失败: {}", e.what());
    r->done.fire();
  }
}

}  // namespace vistel

// Reloading a window's page after its web process died; runs on the window thread.
#include "vistel/windows/page_recovery.h"

#include "base/log.h"
#include "vistel/windows/page_address.h"
#include "vistel/windows/window_identity.h"

namespace vistel {
namespace {

// The page r should show now, or empty for the page it has.
std::string pageToRecover(WindowManager::State& m, WindowInfo& r, const WindowIdentity& id) {
  if (isDeviceBound(id.Serial, id.Placeholder)) {
    return pageAddressToLoad(m, r, id.WindowID, id.Serial);
  }
  if (!id.Placeholder.empty() && !id.Serial.empty()) {
    return pageAddressToLoad(m, r, id.Placeholder, id.Placeholder);
  }
  return {};
}

}  // namespace

void recoverPage(WindowManager::State& m, const WindowRef& r, const std::string& reason) {
  const auto id = copyIdentity(m, *r);
  const std::string address = pageToRecover(m, *r, id);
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

}  // namespace vistel

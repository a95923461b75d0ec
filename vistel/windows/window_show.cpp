// Showing a window the first time for its binding: on its page's ready report or, failing that,
// from a fall-back task of its own; never under the registry lock.
#include "vistel/windows/window_show.h"

#include <thread>

#include "base/log.h"
#include "platform/window_ops.h"
#include "vistel/host/ipc.h"
#include "vistel/windows/window_identity.h"

namespace vistel {
namespace {

using ManagerRef = std::shared_ptr<WindowManager::State>;

// Shares the shown flag with showOnce, so whichever of the two moves it from 0 to 1 first shows
// the window and the other returns without showing or reporting.
void showReusedOnce(WindowManager::State& m, const WindowRef& r) {
  int32_t expected = 0;
  if (!r->shown.compare_exchange_strong(expected, 1)) return;
  const auto handle = r->hwnd.load();
  const auto id = copyIdentity(m, *r);
  base::logf("[Window] 复用 2秒超时保险 ShowWindow: {}", id.Serial);
  platform::showWindow(handle);
  platform::setForegroundWindow(handle);
  sendWindowReady(m, id, handle);
}

}  // namespace

void sendWindowReady(WindowManager::State& m, const WindowIdentity& id,
                     platform::NativeHandle handle) {
  expectRegistryUnlocked("window_ready");
  // With no ipc the window still gets shown; just the report is dropped.
  if (m.ipc != nullptr) {
    m.ipc->SendWindowEventWithHwnd("window_ready", id.WindowID, id.LeaseID, id.Serial, handle);
  }
}

void showOnce(WindowManager::State& m, const WindowRef& r, const std::string& reason) {
  int32_t expected = 0;
  // Claimed before the window is touched: of two racing calls, one finds 0 and goes on, the other
  // finds 1 and returns even if the show is still in progress.
  if (!r->shown.compare_exchange_strong(expected, 1)) return;
  const platform::NativeHandle handle = r->hwnd.load();
  auto id = copyIdentity(m, *r);
  base::logf("[Window] ShowWindow(SW_SHOW) 原因={} hwnd=0x{}: {}", reason, base::hex(handle),
             id.Serial);
  platform::showWindow(handle);
  platform::setForegroundWindow(handle);
  base::logf("[Window] ShowWindow 完成: {}", id.Serial);
  // Copied again: the window may have been rebound while it was being shown.
  sendWindowReady(m, copyIdentity(m, *r), handle);
}

void startShowFallback(const ManagerRef& m, const WindowRef& r, std::string initSerial) {
  // The shared pointers are captured by value, so the detached thread keeps the state and the
  // record alive through its sleep.
  std::thread([m, r, initSerial = std::move(initSerial)] {
    // An exception leaving a thread's function would end the whole process, so it is logged here.
    try {
      std::this_thread::sleep_for(m->timing.showFallback);
      // Started for serial A and rebound to B during the sleep, the window is left alone; still on
      // A but already shown, showOnce returns at its flag.
      if (copyIdentity(*m, *r).Serial == initSerial) showOnce(*m, r, "2秒超时保险");
    } catch (const std::exception& e) {
      base::logf("[Window] 2秒超时保险失败: {}", e.what());
    }
  }).detach();
}

void startReuseFallback(const ManagerRef& m, const WindowRef& r, std::string boundSerial) {
  std::thread([m, r, boundSerial = std::move(boundSerial)] {
    try {
      // The wait comes from timing, separately from showFallback; the seconds in the log text are
      // fixed wording.
      std::this_thread::sleep_for(m->timing.reuseFallback);
      if (copyIdentity(*m, *r).Serial == boundSerial) showReusedOnce(*m, r);
    } catch (const std::exception& e) {
      base::logf("[Window] 复用 2秒超时保险失败: {}", e.what());
    }
  }).detach();
}

}  // namespace vistel

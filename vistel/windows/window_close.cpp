// Closing a window from outside its thread: the quit signal, the task that watches for it and
// the close request followed by a quit; never on the window thread itself.
#include "vistel/windows/window_close.h"

#include <thread>

#include "base/log.h"
#include "platform/window_ops.h"
#include "vistel/windows/window_identity.h"

namespace vistel {

void fireQuit(const WindowRef& r) {
  expectRegistryUnlocked("quit");
  r->quit.fire();
}

void startQuitWatcher(const std::shared_ptr<WindowManager::State>& m, const WindowRef& r,
                      platform::NativeHandle handle) {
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
                 base::hex(handle), threadId);
      triggerWindowClose(handle, threadId, m->timing.closeToQuit);
    } catch (const std::exception& e) {
      base::logf("[Window] quit 监视失败: {}", e.what());
    }
  }).detach();
}

void triggerWindowClose(platform::NativeHandle handle, uint32_t threadId,
                        std::chrono::milliseconds closeToQuit) {
  expectRegistryUnlocked("close wait");
  if (handle != 0 && platform::isWindow(handle)) platform::postCloseRequest(handle);
  std::this_thread::sleep_for(closeToQuit);
  // The quit ends the loop even when the window was already gone or ignored the close.
  if (threadId != 0) platform::postQuitToThread(threadId);
}

}  // namespace vistel

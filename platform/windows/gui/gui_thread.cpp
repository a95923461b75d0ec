// One thread with a message queue for GUI work that belongs to no window (the web-view engine's
// environment, for one). Each window still has its own thread and loop.
#include "platform/gui_thread.h"

#include <windows.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// A queued task: lParam carries a std::function the loop takes over.
constexpr UINT kRunTask = WM_APP + 1;

struct GuiThread {
  std::once_flag started;
  DWORD id = 0;
};

GuiThread& gui() {
  static GuiThread* g = new GuiThread;  // outlives static destruction: the thread never ends
  return *g;
}

void runLoop(const std::shared_ptr<std::promise<DWORD>>& ready) {
  MSG msg;
  // The first peek gives the thread its message queue before anyone posts to it.
  ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  ready->set_value(::GetCurrentThreadId());
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kRunTask) {
      std::unique_ptr<std::function<void()>> task(
          reinterpret_cast<std::function<void()>*>(msg.lParam));
      (*task)();
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

base::Result<void> ensureGuiThread() {
  GuiThread& g = gui();
  std::call_once(g.started, [&g] {
    auto ready = std::make_shared<std::promise<DWORD>>();
    auto id = ready->get_future();
    std::thread([ready] { runLoop(ready); }).detach();
    g.id = id.get();
  });
  return {};
}

base::Result<void> postToGuiThread(std::function<void()> fn) {
  (void)ensureGuiThread();
  auto task = std::make_unique<std::function<void()>>(std::move(fn));
  if (!::PostThreadMessageW(gui().id, kRunTask, 0, reinterpret_cast<LPARAM>(task.get()))) {
    return base::fail("GUI thread queue refused the task");
  }
  task.release();  // the loop owns it now
  return {};
}

base::Result<void> runOnGuiThread(const std::function<void()>& fn) {
  if (onGuiThread()) {
    fn();
    return {};
  }
  std::promise<void> done;
  auto finished = done.get_future();
  auto posted = postToGuiThread([&fn, &done] {
    fn();
    done.set_value();
  });
  if (!posted) return posted;
  finished.wait();
  return {};
}

bool onGuiThread() {
  (void)ensureGuiThread();
  return ::GetCurrentThreadId() == gui().id;
}

}  // namespace platform

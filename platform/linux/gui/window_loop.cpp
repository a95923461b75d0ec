/*
 * Gives each window thread a task queue and keeps a process-wide directory of loops by thread id
 * and of thread ids by window handle. Any thread may post a task or a quit, and the owning thread
 * takes them out in run(). The directory holds only weak references, so it doesn't keep a loop
 * alive. Each loop has its own lock, separate from the directory's.
 */
#include "platform/linux/gui/window_loop.h"

#include <unistd.h>

#include <unordered_map>

#include "base/log.h"

namespace platform::gui {
namespace {

struct Directory {
  std::mutex mu;  // guards both maps
  std::unordered_map<uint32_t, std::weak_ptr<WindowLoop>> loops;
  std::unordered_map<NativeHandle, uint32_t> threads;
};

Directory& directory() {
  // Never deleted, so a loop that ends during process exit still finds the lock and the maps.
  static auto* d = new Directory;
  return *d;
}

}  // namespace

std::shared_ptr<WindowLoop> WindowLoop::forCurrentThread() {
  const auto tid = static_cast<uint32_t>(gettid());
  std::shared_ptr<WindowLoop> loop(new WindowLoop(tid));
  auto& d = directory();
  std::lock_guard lock(d.mu);
  d.loops[tid] = loop;
  return loop;
}

WindowLoop::~WindowLoop() {
  auto& d = directory();
  std::lock_guard lock(d.mu);
  auto it = d.loops.find(tid_);
  // A newer loop may have been listed under the same thread id. Its entry has not expired and must
  // stay.
  if (it != d.loops.end() && it->second.expired()) d.loops.erase(it);
}

bool WindowLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void WindowLoop::postQuit() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_one();
}

void WindowLoop::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      // Checked before the queue, so a quit overtakes tasks that are already waiting.
      if (quit_) break;
      // Moved out so that it runs without the lock and may itself call post().
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // One failing task must not end the window: log it and go on with the next.
    try {
      task();
    } catch (const std::exception& e) {
      base::logf("[Window] 窗口线程任务失败: {}", e.what());
    } catch (...) {
      base::logf("[Window] 窗口线程任务失败");
    }
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock as the swap: a concurrent post() either lands in dropped or returns
    // false.
    ended_ = true;
    dropped.swap(tasks_);
  }
  // Destroyed outside the lock: a dropped task may answer someone from its destructor.
  dropped.clear();
}

std::shared_ptr<WindowLoop> findLoop(uint32_t threadId) {
  auto& d = directory();
  std::lock_guard lock(d.mu);
  auto it = d.loops.find(threadId);
  return it == d.loops.end() ? nullptr : it->second.lock();
}

void setWindowThread(NativeHandle handle, uint32_t threadId) {
  auto& d = directory();
  std::lock_guard lock(d.mu);
  d.threads[handle] = threadId;
}

void forgetWindowThread(NativeHandle handle) {
  auto& d = directory();
  std::lock_guard lock(d.mu);
  d.threads.erase(handle);
}

uint32_t threadOfWindow(NativeHandle handle) {
  auto& d = directory();
  std::lock_guard lock(d.mu);
  auto it = d.threads.find(handle);
  return it == d.threads.end() ? 0 : it->second;
}

}  // namespace platform::gui

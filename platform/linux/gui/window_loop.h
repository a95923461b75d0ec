#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/native_handle.h"

namespace platform::gui {

// A window thread's task queue: what a Windows thread's message queue is to its windows.
// Tasks run one at a time on the owning thread inside run(); posting works from any thread.
class WindowLoop {
 public:
  // Makes the loop of the calling thread and lists it under the thread's id.
  static std::shared_ptr<WindowLoop> forCurrentThread();
  ~WindowLoop();

  uint32_t threadId() const { return tid_; }
  // False once the loop has ended: the task is dropped.
  bool post(std::function<void()> task);
  void postQuit();
  // Owning thread: runs tasks until told to quit; tasks still queued then are dropped.
  void run();

 private:
  explicit WindowLoop(uint32_t tid) : tid_(tid) {}

  const uint32_t tid_;
  std::mutex mu_;  // guards tasks_, quit_, ended_
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  bool ended_ = false;
};

// The loop of a live window thread, or nullptr.
std::shared_ptr<WindowLoop> findLoop(uint32_t threadId);
// Which thread owns which window; any thread.
void setWindowThread(NativeHandle handle, uint32_t threadId);
void forgetWindowThread(NativeHandle handle);
uint32_t threadOfWindow(NativeHandle handle);

}  // namespace platform::gui

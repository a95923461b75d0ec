#pragma once

#include <chrono>

#include "base/error.h"

namespace platform {

// Catches the requests to stop this program (console interrupt; terminate, hang-up: console
// closed, log-off, shut-down) while it exists, and gives them back one at a time. Only one
// watch may exist at a time. Any thread may wait on it.
class StopSignalWatch {
 public:
  static base::Result<StopSignalWatch> start();
  StopSignalWatch(StopSignalWatch&& other) noexcept : active_(other.active_) {
    other.active_ = false;
  }
  StopSignalWatch& operator=(StopSignalWatch&&) = delete;
  // Restores the handling that was in place before.
  ~StopSignalWatch();

  // True when a request arrived (now or within the time-out); several requests that arrived
  // before one wait count as one.
  bool wait(std::chrono::milliseconds timeout) const;

 private:
  StopSignalWatch() = default;
  bool active_ = false;
};

}  // namespace platform

#pragma once

#include <string>

#include "base/error.h"
#include "platform/single_instance.h"

namespace updater {

// Holds a machine-wide single-instance guard until released or destroyed. The guard also ends
// when the holding process exits, however it exits.
class SingleInstance {
 public:
  SingleInstance() = default;
  explicit SingleInstance(platform::SingleInstanceHandle handle) : handle_(std::move(handle)) {}

  // Gives up the guard; safe to call more than once.
  void release() { handle_.close(); }

 private:
  platform::SingleInstanceHandle handle_;
};

// Takes the guard named "Global\" + identity, or fails with "程序实例已在运行" when another holder
// exists (in this process or any other).
[[nodiscard]] base::Result<SingleInstance> AcquireSingleInstance(const std::string& identity);

// Whether an error from AcquireSingleInstance means another holder exists.
bool IsAlreadyRunning(const base::Error& error);

}  // namespace updater

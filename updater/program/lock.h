#pragma once

#include <string>

#include "base/error.h"
#include "platform/fs_ops.h"

namespace updater {

// The per-installation updater lock: ".updater.lock" held open while an update runs.
class fileLock {
 public:
  fileLock(std::string path, platform::File f) : path(std::move(path)), f(std::move(f)) {}
  fileLock(fileLock&& other) noexcept
      : path(std::move(other.path)), f(std::move(other.f)), released(other.released) {
    other.released = true;
  }
  fileLock& operator=(fileLock&&) = delete;
  ~fileLock() { Release(); }

  // Deletes the lock file and lets go of it; later calls do nothing. Errors are ignored.
  void Release();
  const std::string& lockPath() const { return path; }

 private:
  std::string path;
  platform::File f;
  bool released = false;
};

// Takes the lock of the installation; fails while another updater (in any process, this one
// included) holds it. A lock file left by a run that ended is taken over, whatever it holds.
base::Result<fileLock> acquireLock(const std::string& installDir);

}  // namespace updater

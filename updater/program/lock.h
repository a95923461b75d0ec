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

  // Closes and deletes the lock file; later calls do nothing. Errors are ignored.
  void Release();
  const std::string& lockPath() const { return path; }

 private:
  std::string path;
  platform::File f;
  bool released = false;
};

// Takes the lock of the installation, taking over a stale one; fails while another updater
// holds it.
base::Result<fileLock> acquireLock(const std::string& installDir);

// True when the lock file was left by an updater that no longer runs (or, without a usable
// process id, when it is older than 10 minutes).
bool staleUpdaterLock(const std::string& lockPath);

}  // namespace updater

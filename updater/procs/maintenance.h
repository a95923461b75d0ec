#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/fs_ops.h"

namespace updater {

// The marker file that keeps two installation tasks off one installation directory.
inline constexpr const char* kMaintenanceMarkerName = ".installer-maintenance";

// What beginInstallMaintenance hands back; release() ends this task's maintenance.
struct maintenanceRelease {
  std::string markerPath;
  std::string content;          // the exact text this task wrote
  mutable platform::File held;  // the marker, locked until release

  // Removes the marker if it still holds our content (a successor's marker stays) and lets go of
  // its lock.
  void release() const;
};

// Marks dir as being maintained by this process; fails while another live task holds it. The
// marker is held under the system's file lock, so of two tasks exactly one gets it, whatever
// the file held before, and it is free again once its holder ends, however it ends.
base::Result<maintenanceRelease> beginInstallMaintenance(const std::string& dir);

// True when the marker names a running process with the recorded creation time.
bool markerActive(const std::string& markerPath);

// The process's creation time as 100 ns ticks since 0001-01-01 UTC.
base::Result<int64_t> processStartTicks(int pid);

}  // namespace updater

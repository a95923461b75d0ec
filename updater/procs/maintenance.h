#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace updater {

// The marker file that keeps two installation tasks off one installation directory.
inline constexpr const char* kMaintenanceMarkerName = ".installer-maintenance";

// What beginInstallMaintenance hands back; release() ends this task's maintenance.
struct maintenanceRelease {
  std::string markerPath;
  std::string content;  // the exact text this task wrote

  // Removes the marker if it still holds our content; a successor's marker stays.
  void release() const;
};

// Marks dir as being maintained by this process; fails while another live task holds it.
base::Result<maintenanceRelease> beginInstallMaintenance(const std::string& dir);

// True when the marker names a running process with the recorded creation time.
bool markerActive(const std::string& markerPath);

// The process's creation time as 100 ns ticks since 0001-01-01 UTC.
base::Result<int64_t> processStartTicks(int pid);

}  // namespace updater

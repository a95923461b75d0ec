#pragma once

namespace updater {

// Process exit codes of updater mode, shared by both update flows.
enum ExitCode : int {
  kExitSuccess = 0,
  kExitMissingFlag = 1,      // also: installation directory cannot be made absolute
  kExitPackageRejected = 2,  // also: malformed command line
  kExitBackupFailed = 3,
  kExitExtractFailed = 4,
  kExitStartFailed = 5,
  kExitHealthFailed = 6,
  kExitRestoreFailed = 7,
  kExitLockHeld = 8,
  kExitUpdateProtected = 9,
  kExitParentStillRunning = 10,
  kExitMaintenanceFailed = 11,
  kExitSystemdUnsupported = 12,
  // A mode or flow this build does not carry yet.
  kExitNotAvailable = 70,
};

}  // namespace updater

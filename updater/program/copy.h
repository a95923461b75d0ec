#pragma once

#include <string>

#include "base/error.h"
#include "updater/coordination/retry.h"

namespace updater {

// Copies a file's bytes to target (created with mode when missing, emptied when present) and
// flushes them to disk; retried while the files are held by another process.
base::Result<void> copyFile(const std::string& source, const std::string& target, unsigned mode,
                            const RetryPolicy& retry = {});

// copyFile without the flush: the caller flushes the target (with others, all at once).
base::Result<void> copyFileUnflushed(const std::string& source, const std::string& target,
                                     unsigned mode, const RetryPolicy& retry = {});

// Recreates the symbolic link source at target with the same, unresolved, link text; whatever
// was at target is removed first.
base::Result<void> copySymlink(const std::string& source, const std::string& target);

// Copies a hand-installed program (its executable and known folders) from root into a new
// ".updates/releases/baseline-*" folder; answers that folder relative to root.
base::Result<std::string> snapshotLegacyProgram(const std::string& root,
                                                const std::string& exeName);

}  // namespace updater

#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// How a batch flush went: every path before flushedPrefix is on stable storage; status holds the
// error of the first path (in list order) that could not be flushed, naming it.
struct FlushOutcome {
  size_t flushedPrefix = 0;
  base::Result<void> status;
};

// Flushes the content of each named file, or the entries of each named folder, to stable
// storage, several at once from worker threads. Every path is tried even after a failure.
FlushOutcome flushPaths(const std::vector<std::string>& paths);

}  // namespace platform

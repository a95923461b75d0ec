#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace updater {

// How the temporary files of WriteFileAtomic begin.
inline constexpr const char* kAtomicWritePrefix = ".update-write-";

// Writes path so that readers see the old or the new content as a whole: a temporary
// ".update-write-N" file in the same folder, given mode, flushed, then moved over path. The
// temporary file never outlives a failure (only a crash can leave one).
base::Result<void> WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode);

// Moves source onto target, replacing it, and returns once the move is on disk.
base::Result<void> ReplaceFile(const std::string& source, const std::string& target);

}  // namespace updater

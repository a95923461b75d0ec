#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// The whole file, or the system error (its code() is the errno).
base::Result<std::string> readFile(const std::string& path);

// Writes bytes so readers see the old or the new content, never a torn one: a temporary file
// named tempPrefix + random in the target's folder, given the mode, flushed to disk, renamed
// over the target, then the folder flushed. The temporary file is removed on every failure.
base::Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode,
                                   const std::string& tempPrefix = ".tmp-");

// Renames source onto target, replacing it, and returns once the rename is on disk.
base::Result<void> replaceFile(const std::string& source, const std::string& target);

// Flushes a folder's entries (after a rename or create inside it).
base::Result<void> syncDirectory(const std::string& dir);

// Flushes a file's content to disk (an existing file, written earlier by anyone).
base::Result<void> syncFile(const std::string& path);

}  // namespace platform

namespace platform {

// Creates the folder and its missing parents with the mode; an existing folder is fine.
base::Result<void> makeDirectories(const std::string& dir, unsigned mode);

// Whether something exists at the path; an error only when that cannot be told.
base::Result<bool> pathExists(const std::string& path);

// Creates a new file (failing with EEXIST when one is there), writes the bytes, flushes and
// closes it. A write or flush error is answered first, a close error otherwise.
base::Result<void> createFileExclusive(const std::string& path, std::string_view bytes,
                                       unsigned mode);

}  // namespace platform

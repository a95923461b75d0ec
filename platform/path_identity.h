#pragma once

#include <optional>
#include <string>

namespace platform {

// The form in which this system's file system tells paths apart, for comparing them: absolute,
// cleaned, symbolic links resolved as far as the path exists, and letter case folded where the
// file system ignores it (Windows) but kept where it counts (Linux). No trailing separator
// except for a root. Nothing when the path cannot be made absolute.
std::optional<std::string> pathIdentity(const std::string& path);

// True when the item itself (a link is not followed) is a folder that belongs to the user this
// process runs as.
bool isOwnFolder(const std::string& path);

}  // namespace platform

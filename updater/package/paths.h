#pragma once

#include <string>

#include "base/error.h"

namespace updater {

// The shortest lexical form of a path: "." and ".." resolved, separators doubled or trailing
// removed. Links are not followed. An empty path gives ".".
std::string cleanPath(const std::string& path);

// The cleaned absolute form of a path (relative to the working directory).
base::Result<std::string> absolutePath(const std::string& path);

// True when target lies inside base or is base itself, judged on the paths' text.
bool isSubPath(const std::string& base, const std::string& target);

}  // namespace updater

#pragma once

#include <string>
#include <string_view>

namespace platform {

// The form under which this system's file system takes one file name to mean the same entry as
// another: two names with equal keys open the same file. Linux compares names byte for byte;
// Windows ignores letter case and drops the dots and blanks a name ends with.
std::string fileNameKey(std::string_view name);

}  // namespace platform

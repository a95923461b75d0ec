#pragma once

#include <map>
#include <string>
#include <string_view>

namespace platform {

// The form under which this system's file system takes one file name to mean the same entry as
// another: two names with equal keys open the same file. Linux compares names byte for byte;
// Windows ignores letter case and drops the dots and blanks a name ends with.
std::string fileNameKey(std::string_view name);

// The other names by which the items in folder can be opened (Windows: their short 8.3 names),
// in fileNameKey form, each with the item's own name. Linux names each item one way: none. A
// folder that cannot be listed has none.
std::map<std::string, std::string> aliasesIn(const std::string& folder);

}  // namespace platform

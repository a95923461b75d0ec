#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Opens the file (UTF-8 path) for appending as a C stream, creating it with mode 0644 when
// missing. Bytes are written as given, with no line-end translation; others may read the file
// meanwhile. nullptr when it cannot be opened.
std::FILE* openAppendFile(const std::string& path);

}  // namespace platform

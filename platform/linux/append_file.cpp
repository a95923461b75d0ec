#include "platform/append_file.h"

namespace platform {

// "a" creates the file with the usual 0644 under the default creation mask.
std::FILE* openAppendFile(const std::string& path) {
  return std::fopen(path.c_str(), "a");
}

}  // namespace platform

#include "platform/append_file.h"

#include "platform/windows/win_text.h"

namespace platform {

// The narrow fopen would read the path in the ANSI code page; "b" keeps "\n" as it is.
std::FILE* openAppendFile(const std::string& path) {
  auto widePath = win::wide(path);
  if (!widePath) return nullptr;
  return ::_wfopen(widePath->c_str(), L"ab");
}

}  // namespace platform

#include "platform/file_names.h"

#include "base/text_case.h"

namespace platform {

std::string fileNameKey(std::string_view name) {
  // "data." and "data " open "data": the system trims them before it looks the name up.
  const size_t last = name.find_last_not_of(". ");
  if (last != std::string_view::npos) name = name.substr(0, last + 1);
  return base::lowerUnicode(name);
}

}  // namespace platform

/*
 * Returns each name unchanged as its key and reports no aliases.
 */
#include "platform/file_names.h"

namespace platform {

std::string fileNameKey(std::string_view name) {
  return std::string(name);
}

std::map<std::string, std::string> aliasesIn(const std::string&) {
  return {};
}

}  // namespace platform

#include "tests/support/short_names.h"

namespace testsupport {

std::optional<std::string> shortNameOf(const std::filesystem::path&) {
  return std::nullopt;  // one name per item here
}

}  // namespace testsupport

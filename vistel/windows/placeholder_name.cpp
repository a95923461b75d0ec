// How placeholder windows are named; pure, any thread.
#include "vistel/windows/placeholder_name.h"

namespace vistel {

bool isPlaceholderName(std::string_view name) {
  return name.size() >= 7 && name.starts_with("__idle_");
}

std::string generatedPlaceholderName(int64_t n) {
  return "__idle_" + std::to_string(n) + "__";
}

}  // namespace vistel

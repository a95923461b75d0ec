#pragma once

#include <string_view>

namespace base {

// The text without leading and trailing ASCII white space (space, tab, CR, LF, VT, FF).
inline std::string_view trimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace base

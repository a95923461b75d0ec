/*
 * The list is cut at commas and each item at its first '=', and the part after that becomes
 * milliseconds; an item that fails at either step is dropped without stopping the rest.
 */
#include "base/duration_list.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace base {
namespace {

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
  int64_t scale = 1;
  // "ms" has to be tested before "s": "100ms" also ends in "s", and cutting only that would leave
  // "100m", which is not a whole number.
  if (text.ends_with("ms")) {
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
    scale = 1000;
  } else {
    return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return std::chrono::milliseconds(value * scale);
}

}  // namespace

std::map<std::string, std::chrono::milliseconds> parseDurationList(std::string_view text) {
  std::map<std::string, std::chrono::milliseconds> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    if (const auto value = parseDuration(item.substr(eq + 1))) {
      // A repeated name keeps its last well-formed value.
      out[std::string(item.substr(0, eq))] = *value;
    }
  }
  return out;
}

}  // namespace base

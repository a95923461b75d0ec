#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace base {

// Parses "name=duration,name=duration" where a duration is a whole number followed by "ms" or
// "s" ("limit=3s,interval=100ms"). Malformed items are passed over.
std::map<std::string, std::chrono::milliseconds> parseDurationList(std::string_view text);

}  // namespace base

#pragma once

#include <string>
#include <string_view>

namespace base {

// The text in double quotes with quotes, backslashes and control characters escaped, the way
// names are quoted in messages ("%q").
std::string quoted(std::string_view text);

}  // namespace base

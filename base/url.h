#pragma once

#include <string>
#include <string_view>

namespace base {

// The text made safe for a URL query value: letters, digits and - _ . ~ stay, a space becomes
// '+', every other byte becomes %XX (upper-case hex).
std::string queryEscape(std::string_view text);

}  // namespace base

#pragma once

#include <string>
#include <string_view>

namespace base {

// The UTF-8 text with every letter in its Unicode lower-case form (invalid bytes kept as they
// are). Used where names are compared the way a case-insensitive file system compares them.
std::string lowerUnicode(std::string_view text);

// True when both texts are equal after lowerUnicode.
bool equalFoldUnicode(std::string_view a, std::string_view b);

}  // namespace base

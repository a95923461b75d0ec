#pragma once

#include <string>
#include <string_view>

namespace base {

// Each byte as two lower-case hexadecimal digits: digests, tokens.
std::string hexOfBytes(std::string_view bytes);

}  // namespace base

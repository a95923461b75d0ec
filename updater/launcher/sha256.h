#pragma once

#include <string>
#include <string_view>

namespace updater {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
// The raw 32-byte digest.
std::string sha256Raw(std::string_view bytes);

}  // namespace updater

#pragma once

#include <string>
#include <string_view>

namespace platform {

// The raw 32-byte SHA-256 digest of the bytes.
std::string sha256Digest(std::string_view bytes);

}  // namespace platform

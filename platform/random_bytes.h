#pragma once

#include <string>

namespace platform {

// n bytes from the system's cryptographic random source, fit for secrets.
std::string secureRandomBytes(size_t n);

}  // namespace platform

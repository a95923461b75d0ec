#pragma once

#include <string>

namespace platform {

// The calling thread's stack, one frame a line, for failure logs.
std::string currentStackTrace();

}  // namespace platform

#include "platform/std_streams.h"

#include <iostream>

namespace platform {

// Bytes pass through the C++ streams unchanged here (main unsynchronises them from C stdio).
std::istream& standardInput() {
  return std::cin;
}

std::ostream& standardOutput() {
  return std::cout;
}

}  // namespace platform

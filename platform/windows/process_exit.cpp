/*
 * Flushes C++ and C output by hand, since _Exit skips static destructors and atexit handlers.
 */
#include "platform/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace platform {

void exitNow(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace platform

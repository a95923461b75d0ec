/*
 * The C++ streams go first because they may write into C stdio buffers, which fflush(nullptr) then
 * empties.
 */
#include "platform/process_exit.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace platform {

void exitNow(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace platform

/*
 * Fixed answers for Linux, whose native programs are ELF images.
 */
#include "platform/executable_format.h"

namespace platform {

bool nativeExecutableIsPe() {
  return false;
}

const char* adbProgramName() {
  return "adb";
}

}  // namespace platform

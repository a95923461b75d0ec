/*
 * Fixed facts about Windows programs: the PE format and .exe names.
 */
#include "platform/executable_format.h"

namespace platform {

bool nativeExecutableIsPe() {
  return true;
}

const char* adbProgramName() {
  return "adb.exe";
}

}  // namespace platform

/*
 * Tests for three errno values; ETXTBSY concerns a program file being executed.
 */
#include "platform/file_errors.h"

#include <cerrno>

namespace platform {

bool isFileInUseCode(int code) {
  return code == EACCES || code == EBUSY || code == ETXTBSY;
}

}  // namespace platform

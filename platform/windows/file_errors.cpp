/*
 * Counts access denied, beside sharing and lock conflicts, as in use.
 */
#include "platform/file_errors.h"

#include <windows.h>

namespace platform {

bool isFileInUseCode(int code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_LOCK_VIOLATION;
}

}  // namespace platform

#include "platform/executable_format.h"

namespace platform {

bool nativeExecutableIsPe() {
  return true;
}

}  // namespace platform

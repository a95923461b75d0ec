#include "platform/random_bytes.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

namespace platform {

// The system's preferred generator; a failure means a broken system, which ends the process
// rather than hand out a guessable secret.
std::string secureRandomBytes(size_t n) {
  std::string out(n, '\0');
  const auto status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                        static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) std::abort();
  return out;
}

}  // namespace platform

#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

// getrandom blocks only until the pool is first seeded; it cannot fail short of a broken system,
// which ends the process rather than hand out a guessable secret.
std::string secureRandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t filled = 0;
  while (filled < n) {
    const ssize_t got = ::getrandom(out.data() + filled, n - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) std::abort();
    filled += static_cast<size_t>(got);
  }
  return out;
}

}  // namespace platform

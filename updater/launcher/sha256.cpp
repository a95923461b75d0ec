#include "updater/launcher/sha256.h"

#include "base/hex.h"
#include "platform/sha256.h"

namespace updater {

std::string sha256Raw(std::string_view bytes) {
  return platform::sha256Digest(bytes);
}

std::string sha256Hex(std::string_view bytes) {
  return base::hexOfBytes(sha256Raw(bytes));
}

}  // namespace updater

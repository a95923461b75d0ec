#include "updater/launcher/sha256.h"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace updater {

std::string sha256Raw(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : sha256Raw(bytes)) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace updater

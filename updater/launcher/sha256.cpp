/*
 * Turns the platform's SHA-256 digest into the text form that the snapshot checksums are compared
 * in.
 */
#include "updater/launcher/sha256.h"

#include <fmt/format.h>

#include "platform/sha256.h"

namespace updater {

std::string sha256Raw(std::string_view bytes) {
  return platform::sha256Digest(bytes);
}

std::string sha256Hex(std::string_view bytes) {
  std::string out;
  // Two digits per byte keep leading zeros: byte 10 becomes "0a".
  for (unsigned char c : sha256Raw(bytes)) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace updater

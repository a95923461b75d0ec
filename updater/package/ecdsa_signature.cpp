#include "updater/package/ecdsa_signature.h"

#include <algorithm>

#include "updater/package/p256.h"

namespace updater {
namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr size_t kScalarSize = 32;

unsigned char byteAt(std::string_view der, size_t pos) {
  return static_cast<unsigned char>(der[pos]);
}

// A tag and its length; only the short form, the one DER allows below 128 bytes (all a
// signature of this size ever needs).
std::optional<std::string_view> takeElement(std::string_view& rest, unsigned char tag) {
  if (rest.size() < 2 || byteAt(rest, 0) != tag) return std::nullopt;
  const size_t length = byteAt(rest, 1);
  if (length >= 0x80 || rest.size() - 2 < length) return std::nullopt;
  const std::string_view content = rest.substr(2, length);
  rest.remove_prefix(2 + length);
  return content;
}

// One INTEGER in [1, n-1], minimally encoded, written into 32 big-endian bytes.
bool takeScalar(std::string_view& rest, unsigned char* out) {
  auto content = takeElement(rest, kInteger);
  if (!content || content->empty()) return false;
  std::string_view value = *content;
  if (byteAt(value, 0) & 0x80) return false;  // negative
  if (value.size() > 1 && byteAt(value, 0) == 0) {
    if (!(byteAt(value, 1) & 0x80)) return false;  // a leading zero that is not a sign byte
    value.remove_prefix(1);
  }
  if (value.size() > kScalarSize) return false;
  std::string padded(kScalarSize - value.size(), '\0');
  padded.append(value);
  if (!p256::isScalarInRange(p256::fromBytes(padded))) return false;
  std::copy(padded.begin(), padded.end(), out);
  return true;
}

}  // namespace

std::optional<platform::P256Signature> readDerEcdsaSignature(std::string_view der) {
  std::string_view rest = der;
  auto sequence = takeElement(rest, kSequence);
  if (!sequence || !rest.empty()) return std::nullopt;
  platform::P256Signature signature{};
  if (!takeScalar(*sequence, signature.data()) ||
      !takeScalar(*sequence, signature.data() + kScalarSize) || !sequence->empty()) {
    return std::nullopt;
  }
  return signature;
}

std::optional<size_t> findSigningKey(std::string_view sha256Digest, std::string_view derSignature,
                                     const std::vector<P256PublicKey>& keys) {
  const auto signature = readDerEcdsaSignature(derSignature);
  if (!signature) return std::nullopt;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (platform::verifyP256Signature(sha256Digest, keys[i].point, *signature)) return i;
  }
  return std::nullopt;
}

}  // namespace updater

/*
 * Reads a public key file by comparing its DER with two fixed layouts instead of parsing ASN.1.
 * derOf first strips the PEM wrapping if there is one; the total size and the leading bytes then
 * select the uncompressed or the compressed form. Both paths check the point against the curve and
 * end in pointOf, so one key gives an equal P256PublicKey whichever form its file used.
 */
#include "updater/package/public_key.h"

#include <algorithm>

#include "base/base64.h"
#include "updater/package/p256.h"

namespace updater {
namespace {

constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
constexpr size_t kCoordinateSize = 32;

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { no unused bits, point } }:
// everything before the point, for an uncompressed (65-byte) and a compressed (33-byte) point.
constexpr std::string_view kAlgorithm =
    "\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07";
// The lengths are passed explicitly because the last piece contains a zero byte, which would end a
// plain C string early.
const std::string kUncompressedPrefix =
    std::string("\x30\x59", 2) + std::string(kAlgorithm) + std::string("\x03\x42\x00\x04", 4);
const std::string kCompressedPrefix =
    std::string("\x30\x39", 2) + std::string(kAlgorithm) + std::string("\x03\x22\x00", 3);

std::unexpected<base::Error> notAKey(const char* why) {
  return base::fail(std::string("not an ECDSA P-256 public key: ") + why);
}

// The DER inside the first PUBLIC KEY block, or the text itself when it holds no such block.
base::Result<std::string> derOf(std::string_view file) {
  const size_t begin = file.find(kBegin);
  // Without a begin line the input is taken as DER. Once a begin line is found there is no way
  // back to that reading, so a missing end line is an error.
  if (begin == std::string_view::npos) return std::string(file);
  const size_t body = begin + kBegin.size();
  const size_t end = file.find(kEnd, body);
  if (end == std::string_view::npos) return notAKey("PEM block without its end line");
  auto der = base::decodeBase64(file.substr(body, end - body));
  if (!der) return base::failWrap("not an ECDSA P-256 public key: ", der.error());
  return std::move(*der);
}

platform::P256Point pointOf(const p256::Number& x, const p256::Number& y) {
  platform::P256Point point{};
  const auto xBytes = p256::toBytes(x);
  const auto yBytes = p256::toBytes(y);
  // x fills bytes 0 to 31 and y bytes 32 to 63, both big-endian.
  std::copy(xBytes.begin(), xBytes.end(), point.begin());
  std::copy(yBytes.begin(), yBytes.end(), point.begin() + kCoordinateSize);
  return point;
}

}  // namespace

base::Result<P256PublicKey> readP256PublicKey(std::string_view file) {
  auto der = derOf(file);
  if (!der) return std::unexpected(der.error());
  const std::string_view bytes = *der;
  // The size must match exactly: 27 prefix bytes and two 32-byte coordinates make 91. One byte
  // more or less is refused, and the substr calls below stay in range.
  if (bytes.size() == kUncompressedPrefix.size() + 2 * kCoordinateSize &&
      bytes.starts_with(kUncompressedPrefix)) {
    const auto x = p256::fromBytes(bytes.substr(kUncompressedPrefix.size(), kCoordinateSize));
    const auto y = p256::fromBytes(bytes.substr(kUncompressedPrefix.size() + kCoordinateSize));
    // Also refuses coordinates not below the field prime, so a point has just one accepted
    // encoding in this form.
    if (!p256::isOnCurve(x, y)) return notAKey("point not on the curve");
    return P256PublicKey{pointOf(x, y)};
  }
  if (bytes.size() == kCompressedPrefix.size() + 1 + kCoordinateSize &&
      bytes.starts_with(kCompressedPrefix)) {
    // The uncompressed prefix already contains its form byte; here it varies and is read
    // separately. It gives the parity of y: 0x02 even, 0x03 odd.
    const auto form = static_cast<unsigned char>(bytes[kCompressedPrefix.size()]);
    if (form != 0x02 && form != 0x03) return notAKey("unknown point form");
    const auto x = p256::fromBytes(bytes.substr(kCompressedPrefix.size() + 1));
    // No isOnCurve call is needed: decompress answers a y only after checking that its square fits
    // the curve equation for x.
    const auto y = p256::decompress(x, form == 0x03);
    if (!y) return notAKey("point not on the curve");
    return P256PublicKey{pointOf(x, *y)};
  }
  return notAKey("not a DER or PEM SubjectPublicKeyInfo on P-256");
}

}  // namespace updater

#include "platform/package_signature.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/base64.h"

namespace platform {
namespace {

constexpr size_t kCoordinateSize = 32;
// The named-curve parameter of a P-256 key: the DER of OID 1.2.840.10045.3.1.7.
constexpr std::array<BYTE, 10> kP256CurveOid = {0x06, 0x08, 0x2a, 0x86, 0x48,
                                                0xce, 0x3d, 0x03, 0x01, 0x07};

struct KeyClose {
  void operator()(void* key) const { ::BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key)); }
};
using Key = std::unique_ptr<void, KeyClose>;
struct LocalRelease {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// The DER bytes of the first PUBLIC KEY block in the text, as OpenSSL reads a public key: text
// before it and blocks of other kinds are passed over.
std::optional<std::string> publicKeyDer(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
  constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
  const size_t begin = pem.find(kBegin);
  if (begin == std::string_view::npos) return std::nullopt;
  const size_t body = begin + kBegin.size();
  const size_t end = pem.find(kEnd, body);
  if (end == std::string_view::npos) return std::nullopt;
  auto der = base::decodeBase64(pem.substr(body, end - body));
  if (!der || der->empty()) return std::nullopt;
  return std::move(*der);
}

bool isP256(const CERT_PUBLIC_KEY_INFO& info) {
  const CRYPT_ALGORITHM_IDENTIFIER& algorithm = info.Algorithm;
  return algorithm.pszObjId && std::strcmp(algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0 &&
         algorithm.Parameters.cbData == kP256CurveOid.size() &&
         std::equal(kP256CurveOid.begin(), kP256CurveOid.end(), algorithm.Parameters.pbData) &&
         info.PublicKey.cbData == 1 + 2 * kCoordinateSize && info.PublicKey.pbData[0] == 0x04;
}

// The key when the text holds a PEM public key on P-256; nothing otherwise.
Key readP256Key(std::string_view pem) {
  const auto der = publicKeyDer(pem);
  if (!der) return nullptr;
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                             reinterpret_cast<const BYTE*>(der->data()), DWORD(der->size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
    return nullptr;
  }
  const std::unique_ptr<void, LocalRelease> release(info);
  if (!isP256(*info)) return nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info, 0, nullptr, &key)) return nullptr;
  return Key(key);
}

// One DER INTEGER at the front of rest, as a 32-byte big-endian number; consumes it. Only the
// shortest encoding of a positive number below 2^256 is taken, as the signer writes it.
bool takeCoordinate(std::string_view& rest, BYTE* out) {
  if (rest.size() < 2 || rest[0] != 0x02) return false;
  const size_t length = static_cast<unsigned char>(rest[1]);
  if (length == 0 || length > kCoordinateSize + 1 || rest.size() < 2 + length) return false;
  std::string_view value = rest.substr(2, length);
  rest.remove_prefix(2 + length);
  if (value[0] & 0x80) return false;                                          // negative
  if (value.size() > 1 && value[0] == 0 && !(value[1] & 0x80)) return false;  // not minimal
  if (value.size() == kCoordinateSize + 1) value.remove_prefix(1);
  std::memset(out, 0, kCoordinateSize);
  std::memcpy(out + kCoordinateSize - value.size(), value.data(), value.size());
  return true;
}

// CNG takes the two numbers side by side (r||s); the signer writes SEQUENCE { r, s } in DER.
std::optional<std::array<BYTE, 2 * kCoordinateSize>> rawSignature(std::string_view der) {
  if (der.size() < 2 || der[0] != 0x30) return std::nullopt;
  const size_t length = static_cast<unsigned char>(der[1]);
  if (length >= 0x80 || der.size() != 2 + length) return std::nullopt;
  std::string_view rest = der.substr(2);
  std::array<BYTE, 2 * kCoordinateSize> raw{};
  if (!takeCoordinate(rest, raw.data()) || !takeCoordinate(rest, raw.data() + kCoordinateSize) ||
      !rest.empty()) {
    return std::nullopt;
  }
  return raw;
}

bool verifiesWith(BCRYPT_KEY_HANDLE key, std::array<BYTE, 2 * kCoordinateSize> signature,
                  std::string_view digest) {
  auto* hash = reinterpret_cast<PUCHAR>(const_cast<char*>(digest.data()));
  return ::BCryptVerifySignature(key, nullptr, hash, ULONG(digest.size()), signature.data(),
                                 ULONG(signature.size()), 0) >= 0;
}

}  // namespace

std::optional<size_t> findSigningKey(std::string_view sha256Digest, std::string_view derSignature,
                                     const std::vector<std::string>& publicKeysPem) {
  // A signature that is not well-formed DER matches no key.
  const auto signature = rawSignature(derSignature);
  if (!signature) return std::nullopt;
  for (size_t i = 0; i < publicKeysPem.size(); ++i) {
    const Key key = readP256Key(publicKeysPem[i]);
    if (key && verifiesWith(key.get(), *signature, sha256Digest)) return i;
  }
  return std::nullopt;
}

base::Result<void> checkP256PublicKey(std::string_view publicKeyPem) {
  if (!readP256Key(publicKeyPem)) return base::fail("not a PEM ECDSA P-256 public key");
  return {};
}

}  // namespace platform

#include "platform/package_signature.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <memory>

namespace platform {
namespace {

// The named-curve parameter of a P-256 key: the DER of OID 1.2.840.10045.3.1.7.
constexpr BYTE kP256CurveOid[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

struct KeyClose {
  void operator()(void* key) const { ::BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key)); }
};
using Key = std::unique_ptr<void, KeyClose>;

Key importKey(const P256Point& point) {
  BYTE encoded[1 + sizeof(P256Point)] = {0x04};
  std::copy(point.begin(), point.end(), encoded + 1);
  CERT_PUBLIC_KEY_INFO info{};
  info.Algorithm.pszObjId = const_cast<char*>(szOID_ECC_PUBLIC_KEY);
  info.Algorithm.Parameters = {sizeof kP256CurveOid, const_cast<BYTE*>(kP256CurveOid)};
  info.PublicKey = {sizeof encoded, encoded, 0};
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &info, 0, nullptr, &key)) return nullptr;
  return Key(key);
}

}  // namespace

bool verifyP256Signature(std::string_view sha256Digest, const P256Point& point,
                         const P256Signature& signature) {
  const Key key = importKey(point);
  if (!key) return false;
  // CNG takes r and s side by side, as the caller has them.
  P256Signature raw = signature;
  auto* hash = reinterpret_cast<PUCHAR>(const_cast<char*>(sha256Digest.data()));
  return ::BCryptVerifySignature(key.get(), nullptr, hash, ULONG(sha256Digest.size()), raw.data(),
                                 ULONG(raw.size()), 0) >= 0;
}

}  // namespace platform

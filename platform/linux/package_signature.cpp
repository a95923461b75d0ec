/*
 * Checks an ECDSA signature on the P-256 curve against a SHA-256 digest the caller has already
 * computed. The raw point becomes an OpenSSL key and the raw pair of numbers becomes DER, and both
 * go to EVP_PKEY_verify. Failures along the way all come back as false, with no distinction
 * between a malformed input and a wrong signature.
 */
#include "platform/package_signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <memory>
#include <string>

namespace platform {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct SignatureFree {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;

constexpr size_t kCoordinateSize = 32;

// Builds the uncompressed point form: the byte 0x04, then both 32-byte coordinates, 65 bytes in
// all. Returns null if OpenSSL refuses the data.
Key importKey(const P256Point& point) {
  unsigned char encoded[1 + 2 * kCoordinateSize] = {0x04};
  std::copy(point.begin(), point.end(), encoded + 1);
  char group[] = "prime256v1";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded),
      OSSL_PARAM_construct_end()};
  KeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) !=
          1) {
    return nullptr;
  }
  return Key(key);
}

// OpenSSL takes the signature as DER; the caller has the two numbers.
std::string derOf(const P256Signature& signature) {
  std::unique_ptr<ECDSA_SIG, SignatureFree> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), kCoordinateSize, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + kCoordinateSize, kCoordinateSize, nullptr);
  // Once ECDSA_SIG_set0 succeeds, sig owns r and s. On every path into this branch it doesn't, so
  // they are freed here; BN_free accepts null.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer itself, and it must be released with OPENSSL_free.
  const int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) return {};
  std::string out(reinterpret_cast<const char*>(der), size_t(length));
  OPENSSL_free(der);
  return out;
}

}  // namespace

bool verifyP256Signature(std::string_view sha256Digest, const P256Point& point,
                         const P256Signature& signature) {
  const Key key = importKey(point);
  const std::string der = derOf(signature);
  if (!key || der.empty()) return false;
  KeyContext ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // Tells OpenSSL which hash the input came from. The digest is used as it is and not hashed
  // again.
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    return false;
  }
  // Only 1 means a match: 0 is a mismatch and negative values are errors, so the result must not
  // be tested as a plain truth value.
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                         reinterpret_cast<const unsigned char*>(sha256Digest.data()),
                         sha256Digest.size()) == 1;
}

}  // namespace platform

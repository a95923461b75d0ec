#include "platform/package_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

namespace platform {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The key when the text starts with a PEM public key on P-256; nothing otherwise.
Key readP256Key(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
  if (!bio) return nullptr;
  Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;
  char group[64] = {};
  size_t length = 0;
  if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) != 1) return nullptr;
  if (std::strcmp(group, "prime256v1") != 0) return nullptr;
  return key;
}

bool verifiesWith(EVP_PKEY* key, std::string_view signature, std::string_view digest) {
  std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    return false;
  }
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                         digest.size()) == 1;
}

}  // namespace

std::optional<size_t> findSigningKey(std::string_view sha256Digest, std::string_view derSignature,
                                     const std::vector<std::string>& publicKeysPem) {
  for (size_t i = 0; i < publicKeysPem.size(); ++i) {
    const Key key = readP256Key(publicKeysPem[i]);
    if (key && verifiesWith(key.get(), derSignature, sha256Digest)) return i;
  }
  return std::nullopt;
}

base::Result<void> checkP256PublicKey(std::string_view publicKeyPem) {
  if (!readP256Key(publicKeyPem)) return base::fail("not a PEM ECDSA P-256 public key");
  return {};
}

}  // namespace platform

#include "platform/package_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/file_io.h"

namespace platform {
namespace {

constexpr size_t kChunkSize = size_t(1) << 20;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Digest = std::array<unsigned char, 32>;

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

base::Result<Digest> sha256OfFile(const std::string& path) {
  auto file = InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return base::fail("SHA-256 unavailable");
  }
  std::vector<unsigned char> chunk(kChunkSize);
  for (uint64_t offset = 0; offset < *size;) {
    const size_t n = size_t(std::min<uint64_t>(kChunkSize, *size - offset));
    if (auto read = file->readExactAt(offset, chunk.data(), n); !read) {
      return std::unexpected(read.error());
    }
    EVP_DigestUpdate(ctx.get(), chunk.data(), n);
    offset += n;
  }
  Digest digest{};
  unsigned length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return base::fail("SHA-256 failed");
  }
  return digest;
}

bool verifiesWith(EVP_PKEY* key, std::string_view signature, const Digest& digest) {
  std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    return false;
  }
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), digest.data(), digest.size()) == 1;
}

}  // namespace

base::Result<std::optional<size_t>> findSigningKey(const std::string& path,
                                                   std::string_view derSignature,
                                                   const std::vector<std::string>& publicKeysPem) {
  // One pass over the file, however many keys: a package can be hundreds of megabytes.
  const auto digest = sha256OfFile(path);
  if (!digest) return std::unexpected(digest.error());
  for (size_t i = 0; i < publicKeysPem.size(); ++i) {
    const Key key = readP256Key(publicKeysPem[i]);
    if (key && verifiesWith(key.get(), derSignature, *digest)) return i;
  }
  return std::nullopt;
}

base::Result<void> checkP256PublicKey(std::string_view publicKeyPem) {
  if (!readP256Key(publicKeyPem)) return base::fail("not a PEM ECDSA P-256 public key");
  return {};
}

}  // namespace platform

/*
 * Computes SHA-256 through OpenSSL's EVP interface, either in one call over a whole buffer or
 * piece by piece. A stream's State owns the digest context: its constructor readies it, add feeds
 * it, and finish closes it, once and as the last call.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace platform {

std::string sha256Digest(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Hashing bytes in memory cannot fail short of a broken library, which ends the program rather
// than answer a wrong digest.
struct Sha256Stream::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  State() {
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) std::abort();
  }
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {}
// Leaves the source without a State, so add and finish must not be called on it afterwards.
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) std::abort();
}

std::string Sha256Stream::finish() {
  // Sized for the largest digest; length reports the 32 bytes SHA-256 fills, and just those are
  // returned.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) std::abort();
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace platform

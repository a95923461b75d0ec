#include "platform/sha256.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) std::abort();
    return h;
  }();
  return provider;
}

}  // namespace

// CNG's SHA-256. Hashing bytes in memory cannot fail short of a broken system, which ends the
// program rather than answer a wrong digest.
struct Sha256Stream::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  State() {
    if (::BCryptCreateHash(sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0) < 0) std::abort();
  }
  ~State() { ::BCryptDestroyHash(hash); }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {}
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(std::string_view bytes) {
  while (!bytes.empty()) {
    const ULONG chunk = ULONG(std::min<size_t>(bytes.size(), 1u << 30));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (::BCryptHashData(state_->hash, data, chunk, 0) < 0) std::abort();
    bytes.remove_prefix(chunk);
  }
}

std::string Sha256Stream::finish() {
  std::string digest(32, '\0');
  if (::BCryptFinishHash(state_->hash, reinterpret_cast<PUCHAR>(digest.data()),
                         ULONG(digest.size()), 0) < 0) {
    std::abort();
  }
  return digest;
}

std::string sha256Digest(std::string_view bytes) {
  Sha256Stream stream;
  stream.add(bytes);
  return stream.finish();
}

}  // namespace platform

#pragma once

#include <array>
#include <string_view>

namespace platform {

// A P-256 public key's point as x then y, 32 big-endian bytes each, already known to lie on
// the curve (the caller reads and checks key files the same way on every platform).
using P256Point = std::array<unsigned char, 64>;
// An ECDSA signature's r then s, 32 big-endian bytes each, both already known to lie in
// [1, n-1] (read from strict DER by the caller).
using P256Signature = std::array<unsigned char, 64>;

// Whether the signature is the key's ECDSA signature of the bytes whose raw SHA-256 digest is
// given.
bool verifyP256Signature(std::string_view sha256Digest, const P256Point& key,
                         const P256Signature& signature);

}  // namespace platform

#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/package_signature.h"
#include "updater/package/public_key.h"

namespace updater {

// The r and s of a DER ECDSA P-256 signature, read strictly: a SEQUENCE of exactly two
// INTEGERs, every length in its shortest form, no superfluous leading byte, nothing after the
// sequence, both numbers positive and below the group order. Any other encoding of the same
// numbers is refused, so every platform accepts exactly the same signature files.
std::optional<platform::P256Signature> readDerEcdsaSignature(std::string_view der);

// The index of the first key the signature of the SHA-256 digest verifies with; nothing when
// none does or the signature is not strict DER.
std::optional<size_t> findSigningKey(std::string_view sha256Digest, std::string_view derSignature,
                                     const std::vector<P256PublicKey>& keys);

}  // namespace updater

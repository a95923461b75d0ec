#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// Checks a detached ECDSA P-256 signature (DER-encoded) of the bytes whose raw SHA-256 digest is
// given against each PEM public key in turn. Answers the index of the first key the signature
// verifies with, nothing when none does. Keys that are not P-256 public keys simply do not match.
std::optional<size_t> findSigningKey(std::string_view sha256Digest, std::string_view derSignature,
                                     const std::vector<std::string>& publicKeysPem);

// Succeeds when the PEM text holds an ECDSA public key on the P-256 curve.
base::Result<void> checkP256PublicKey(std::string_view publicKeyPem);

}  // namespace platform

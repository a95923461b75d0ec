#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// Checks a detached ECDSA P-256 signature (DER-encoded, SHA-256) over the exact bytes of the
// file at path, read in chunks and hashed once, against each PEM public key in turn. Answers
// the index of the first key the signature verifies with, nothing when none does, an error when
// the file cannot be read. Keys that are not P-256 public keys simply do not match.
base::Result<std::optional<size_t>> findSigningKey(const std::string& path,
                                                   std::string_view derSignature,
                                                   const std::vector<std::string>& publicKeysPem);

// Succeeds when the PEM text holds an ECDSA public key on the P-256 curve.
base::Result<void> checkP256PublicKey(std::string_view publicKeyPem);

}  // namespace platform

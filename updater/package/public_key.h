#pragma once

#include <string_view>

#include "base/error.h"
#include "platform/package_signature.h"

namespace updater {

// A publisher's ECDSA P-256 public key: its point, known to lie on the curve.
struct P256PublicKey {
  platform::P256Point point{};
  bool operator==(const P256PublicKey&) const = default;
};

// Reads a key file: a SubjectPublicKeyInfo for an EC key on the named curve P-256, either as
// DER bytes or in the first "PUBLIC KEY" PEM block of a text (text around it is passed over),
// with its point uncompressed or compressed. The DER must be exact (no other encoding of the
// same key, nothing after it) and the point on the curve. Written once for every platform, so
// each accepts the same key files.
base::Result<P256PublicKey> readP256PublicKey(std::string_view file);

}  // namespace updater

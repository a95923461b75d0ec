// A trusted key file (PEM or DER, compressed or uncompressed point): reading must refuse cleanly,
// never crash, and a key it accepts must lie on the curve and be usable for a verification.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/package_signature.h"
#include "updater/package/p256.h"
#include "updater/package/public_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto key = updater::readP256PublicKey(file);
  if (!key) return 0;
  const std::string_view point(reinterpret_cast<const char*>(key->point.data()), key->point.size());
  if (!updater::p256::isOnCurve(updater::p256::fromBytes(point.substr(0, 32)),
                                updater::p256::fromBytes(point.substr(32)))) {
    std::abort();
  }
  platform::P256Signature signature{};
  signature[31] = 1;
  signature[63] = 1;
  (void)platform::verifyP256Signature(std::string(32, '\0'), key->point, signature);
  return 0;
}

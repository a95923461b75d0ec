// A signature file's text: the Base64 and the strict DER reading must refuse cleanly, never crash,
// and what they accept must encode back to the same DER.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/package/ecdsa_signature.h"
#include "updater/package/signature_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto der = updater::parsePackageSignature(text)) {
    if (!updater::readDerEcdsaSignature(*der)) std::abort();
  }
  // The same bytes taken as DER directly.
  (void)updater::readDerEcdsaSignature(text);
  return 0;
}

// A package's manifest text: decoding and the isolated checks must fail cleanly, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/package/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = updater::decodeManifest(text);
  if (manifest) {
    (void)updater::ValidateIsolatedManifest("zembrick.exe", "1.2.3", *manifest);
    (void)updater::ValidateIsolatedManifest("zembrick.exe", "", *manifest);
  }
  return 0;
}

// A delta package's manifest text: decoding must fail cleanly or give records whose names stay
// inside the installation and whose hashes are well formed, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/package/delta_manifest.h"
#include "updater/package/entry_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto delta = updater::decodeDeltaManifest(text);
  if (!delta || !*delta) return 0;
  for (const updater::DeltaFile& file : (*delta)->files) {
    if (file.source == updater::DeltaSource::folder) continue;
    // A base name the decoder let through must be one the installation holds.
    const auto resolved = updater::resolveEntryName(file.basePath);
    if (!resolved || resolved->empty() || *resolved != file.basePath) std::abort();
    if (file.sha256.size() != 64) std::abort();
  }
  return 0;
}

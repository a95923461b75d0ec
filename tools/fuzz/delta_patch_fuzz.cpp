// A patch as a delta package carries it, applied to a fixed base: any bytes must decode or fail
// cleanly within the window cap, never crash or read outside the base.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/package/zstd_patch.h"

namespace {

const std::string& baseFile() {
  static const std::string bytes = [] {
    std::string b(64 * 1024, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = char((i * 7919) >> 3);
    return b;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view patch(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  auto applier = updater::ZstdPatchApplier::start(baseFile(), [&](char* buffer, size_t room) {
    // Small pieces, so frames split across reads are exercised too.
    const size_t n = std::min({room, size_t(97), patch.size() - at});
    std::copy_n(patch.data() + at, n, buffer);
    at += n;
    return base::Result<size_t>(n);
  });
  if (!applier) return 0;
  char out[4096];
  // Bounded: a patch that would make more than a few MiB is not worth the fuzzer's time.
  for (size_t total = 0; total < (size_t(8) << 20);) {
    auto n = applier->read(out, sizeof out);
    if (!n || *n == 0) break;
    total += *n;
  }
  return 0;
}

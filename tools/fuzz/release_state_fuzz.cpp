// A snapshot file's text, as read back from disk. The input is tried as the whole file and as a
// payload inside a correct envelope, so the fuzzer gets past the checksum. A snapshot that is
// accepted must encode back to a snapshot that decodes to the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/launcher/release_state.h"
#include "updater/launcher/sha256.h"

namespace {

std::string envelope(const std::string& payload) {
  return "{\"payload\":" + payload + ",\"sha256\":\"" + updater::sha256Hex(payload) + "\"}";
}

void checkRoundTrip(const updater::releaseState& state) {
  const std::string payload = updater::encodeReleaseState(state);
  auto again = updater::decodeStateSnapshot(envelope(payload));
  if (!again || updater::encodeReleaseState(*again) != payload) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto state = updater::decodeStateSnapshot(text)) checkRoundTrip(*state);
  if (auto state = updater::decodeStateSnapshot(envelope(text))) checkRoundTrip(*state);
  return 0;
}

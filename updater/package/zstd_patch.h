#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

// Zstandard patches as `zstd --patch-from` makes them: one frame compressed with the base file's
// bytes as its prefix, long-distance matching on. The only place that talks to the zstd library.
namespace updater {

// The largest window a patch may ask for (128 MiB). A patch is made only for files whose base
// and result are both at most this large; applying one holds the base and one window in memory,
// so at most twice this.
inline constexpr int kPatchWindowLogMax = 27;
inline constexpr uint64_t kPatchFileMax = uint64_t(1) << kPatchWindowLogMax;

// Publisher side: the patch that turns base into target (both at most kPatchFileMax bytes).
base::Result<std::string> makeZstdPatch(std::string_view base, std::string_view target);

// Rebuilds a file from its base and a patch read in pieces, handing out the result in pieces:
// memory stays the base, one window and two blocks whatever the file's size.
class ZstdPatchApplier {
 public:
  // Reads up to size more bytes of the patch into buffer; 0 at its end.
  using Input = std::function<base::Result<size_t>(char* buffer, size_t size)>;

  // base is held (not copied) until the applier goes; it must outlive it.
  static base::Result<ZstdPatchApplier> start(std::string_view base, Input input);
  ZstdPatchApplier(ZstdPatchApplier&&) noexcept;
  ZstdPatchApplier& operator=(ZstdPatchApplier&&) = delete;
  ~ZstdPatchApplier();

  // Up to size bytes of the result into buffer; 0 once the frame is complete. A patch that ends
  // inside the frame, or goes on after it, fails.
  base::Result<size_t> read(char* buffer, size_t size);

 private:
  struct State;
  explicit ZstdPatchApplier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace updater

#include "updater/package/zstd_patch.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace updater {
namespace {

// The compression level of the publisher's patches: slow to make, as fast as any to apply.
constexpr int kPatchLevel = 19;
// zstd's smallest window (ZSTD_WINDOWLOG_MIN, which only its experimental part names).
constexpr int kWindowLogMin = 10;

base::Error zstdError(const char* what, size_t code) {
  return base::Error(std::string(what) + ": " + ZSTD_getErrorName(code));
}

bool failed(size_t code) {
  return ZSTD_isError(code) != 0;
}

// The window `--patch-from` picks: twice the larger file, so every match reaches the base.
int windowLogFor(uint64_t size) {
  const int log = int(std::bit_width(std::max<uint64_t>(size, 1))) + 1;
  return std::clamp(log, kWindowLogMin, kPatchWindowLogMax);
}

}  // namespace

base::Result<std::string> makeZstdPatch(std::string_view base, std::string_view target) {
  if (base.size() > kPatchFileMax || target.size() > kPatchFileMax) {
    return base::fail("file too large for a patch");
  }
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) return base::fail("zstd: out of memory");
  const int windowLog = windowLogFor(std::max(base.size(), target.size()));
  for (const auto& [param, value] :
       {std::pair{ZSTD_c_compressionLevel, kPatchLevel}, std::pair{ZSTD_c_windowLog, windowLog},
        std::pair{ZSTD_c_enableLongDistanceMatching, 1}, std::pair{ZSTD_c_checksumFlag, 1}}) {
    if (const size_t r = ZSTD_CCtx_setParameter(cctx.get(), param, value); failed(r)) {
      return std::unexpected(zstdError("zstd parameter", r));
    }
  }
  if (const size_t r = ZSTD_CCtx_refPrefix(cctx.get(), base.data(), base.size()); failed(r)) {
    return std::unexpected(zstdError("zstd prefix", r));
  }
  std::string out(ZSTD_compressBound(target.size()), '\0');
  const size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), target.data(), target.size());
  if (failed(n)) return std::unexpected(zstdError("zstd compress", n));
  out.resize(n);
  return out;
}

struct ZstdPatchApplier::State {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx{ZSTD_createDCtx(), ZSTD_freeDCtx};
  Input input;
  std::vector<char> block = std::vector<char>(ZSTD_DStreamInSize());
  ZSTD_inBuffer in{nullptr, 0, 0};
  bool inputEnded = false;
  bool frameEnded = false;

  // More patch bytes when the block is used up; false at the patch's end.
  base::Result<bool> refill() {
    if (in.pos < in.size) return true;
    if (inputEnded) return false;
    auto n = input(block.data(), block.size());
    if (!n) return std::unexpected(n.error());
    in = ZSTD_inBuffer{block.data(), *n, 0};
    inputEnded = *n == 0;
    return *n > 0;
  }
};

ZstdPatchApplier::ZstdPatchApplier(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZstdPatchApplier::ZstdPatchApplier(ZstdPatchApplier&&) noexcept = default;
ZstdPatchApplier::~ZstdPatchApplier() = default;

base::Result<ZstdPatchApplier> ZstdPatchApplier::start(std::string_view base, Input input) {
  if (base.size() > kPatchFileMax) return base::fail("patch base too large");
  auto state = std::make_unique<State>();
  if (!state->dctx) return base::fail("zstd: out of memory");
  state->input = std::move(input);
  // A patch asking for a larger window is refused rather than given the memory.
  if (const size_t r =
          ZSTD_DCtx_setParameter(state->dctx.get(), ZSTD_d_windowLogMax, kPatchWindowLogMax);
      failed(r)) {
    return std::unexpected(zstdError("zstd parameter", r));
  }
  if (const size_t r = ZSTD_DCtx_refPrefix(state->dctx.get(), base.data(), base.size());
      failed(r)) {
    return std::unexpected(zstdError("zstd prefix", r));
  }
  return ZstdPatchApplier(std::move(state));
}

base::Result<size_t> ZstdPatchApplier::read(char* buffer, size_t size) {
  State& s = *state_;
  while (!s.frameEnded) {
    auto more = s.refill();
    if (!more) return std::unexpected(more.error());
    // With the patch read to its end the decoder may still hold output to hand out.
    ZSTD_outBuffer out{buffer, size, 0};
    const size_t r = ZSTD_decompressStream(s.dctx.get(), &out, &s.in);
    if (failed(r)) return std::unexpected(zstdError("patch", r));
    s.frameEnded = r == 0;
    if (out.pos > 0) return out.pos;
    if (!*more && !s.frameEnded) return base::fail("patch: the frame is cut short");
  }
  // The prefix counts for one frame only: whatever follows would be decoded without the base.
  auto more = s.refill();
  if (!more) return std::unexpected(more.error());
  if (*more) return base::fail("patch: data after the end of the frame");
  return 0;
}

}  // namespace updater

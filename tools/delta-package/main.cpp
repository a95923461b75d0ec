// make-delta OLD.zip NEW.zip DELTA.zip: the delta package from one release's package to the next.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "base/utf8_path.h"
#include "tools/delta-package/delta_maker.h"

// Hands three paths to makeDeltaPackage and reports the outcome as an exit code: 0 when the delta
// was written, 1 when making it failed, 2 for a wrong number of arguments.
int main(int argc, char** argv) {
  if (argc != 4) {
    fmt::print(stderr, "usage: make-delta OLD.zip NEW.zip DELTA.zip\n");
    return 2;
  }
  const auto summary = delta_tool::makeDeltaPackage(argv[1], argv[2], argv[3]);
  if (!summary) {
    fmt::print(stderr, "make-delta: {}\n", summary.error().text());
    return 1;
  }
  // An unreadable or zero size prints 0.0 instead of dividing by zero; 250 bytes against 1000
  // prints 25.0.
  std::error_code ec;
  const auto full = std::filesystem::file_size(base::utf8ToPath(argv[2]), ec);
  fmt::print("{}: {} bytes ({:.1f} % of {}): {} unchanged, {} patched, {} whole, {} removed\n",
             argv[3], summary->bytes,
             ec || full == 0 ? 0.0 : 100.0 * double(summary->bytes) / double(full), argv[2],
             summary->unchanged, summary->patched, summary->whole, summary->removed);
  return 0;
}

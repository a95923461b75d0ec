#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace delta_tool {

struct DeltaSummary {
  size_t unchanged = 0, patched = 0, whole = 0, folders = 0, removed = 0;
  uint64_t bytes = 0;  // the delta package's size
};

// Writes deltaZip: the delta package that turns the release in oldZip into the one in newZip.
// The same inputs always give the same bytes. A file is taken from the base when its bytes are
// there (under its own name or, renamed, another), patched against the base file of the same
// name when the patch is smaller than the file, and shipped whole otherwise; files the new
// manifest preserves are always whole, since installations change them.
base::Result<DeltaSummary> makeDeltaPackage(const std::string& oldZip, const std::string& newZip,
                                            const std::string& deltaZip);

}  // namespace delta_tool

#pragma once

#include <string>

#include "base/error.h"

namespace updater {

// Checks that an extracted release directory holds the executable (a native x86-64 program),
// the front-end entry page and the manifest, each a non-empty regular file.
base::Result<void> ValidateReleaseFiles(const std::string& releaseDir, const std::string& exeName);

}  // namespace updater

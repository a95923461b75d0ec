#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "updater/inplace/timings.h"
#include "updater/package/zip_reader.h"
#include "updater/program/logger.h"

namespace updater::inplace {

// Called with each file's path before the extraction writes it; an error stops it there.
using BeforeFileWrite = std::function<base::Result<void>(const std::string& target)>;

struct ExtractedUpdate {
  int files = 0;  // regular files written
  base::Result<void> status;
};

// Unpacks the package over the installation, skipping preserved paths. A file held by a process
// makes it stop the installation's processes once more and unpack a second time.
ExtractedUpdate extractUpdatePackage(const ZipFile& zip, const std::string& installDir,
                                     const std::vector<std::string>& preserve, updateLogger& log,
                                     const InPlaceTimings& timings = {},
                                     const BeforeFileWrite& beforeFile = {});

}  // namespace updater::inplace

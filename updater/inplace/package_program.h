#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "updater/package/zip_reader.h"

namespace updater::inplace {

// Whether unpacking the package writes its executable: a file entry of that (bare) name at the
// root that neither the preserve list nor the updater's own files keep out. Otherwise the
// program started afterwards would be the old one, or none.
base::Result<void> checkPackageProgram(const ZipFile& zip, const std::string& exe,
                                       const std::vector<std::string>& preserve);

}  // namespace updater::inplace

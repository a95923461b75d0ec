#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "updater/package/zip_reader.h"

namespace updater {

// Whether folder holds exactly the files that unpacking the package with this preserve list
// would write: the same names (as the file system tells them apart), the same bytes, and no
// other file (folders aside). Answers the first difference, in both languages.
base::Result<void> folderMatchesPackage(const ZipFile& package, const std::string& folder,
                                        const std::vector<std::string>& preserve);

}  // namespace updater

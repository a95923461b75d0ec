#pragma once

#include <string>

#include "updater/isolated/abort.h"
#include "updater/isolated/timings.h"
#include "updater/package/manifest.h"
#include "updater/package/zip_reader.h"
#include "updater/program/options.h"

namespace updater::isolated {

// The new release's folder: absolute, and relative to the installation root.
struct Candidate {
  std::string path;
  std::string dir;  // ".updates/releases/<name>"
};

// The prepared folder when one is given, otherwise a new one unpacked from the package at
// the package (the checked one); either way checked to lie directly in the root's releases
// folder and to hold a complete release. A folder that fails the checks after it was made stays
// on disk.
Step<Candidate> makeCandidate(const std::string& root, const ZipFile& package,
                              const updateOptions& options, const UpdateManifest& manifest,
                              const IsolatedTimings& timings);

// Where the folder lies relative to root, if that is directly inside ".updates/releases".
base::Result<std::string> releaseDirInRoot(const std::string& root, const std::string& folder);

}  // namespace updater::isolated

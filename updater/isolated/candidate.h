#pragma once

#include <string>

#include "updater/isolated/abort.h"
#include "updater/isolated/timings.h"
#include "updater/package/manifest.h"
#include "updater/package/verified_package.h"
#include "updater/program/logger.h"
#include "updater/program/options.h"

namespace updater::isolated {

// The new release's folder: absolute, and relative to the installation root.
struct Candidate {
  std::string path;
  std::string dir;  // ".updates/releases/<name>"
};

// The prepared folder when one is given, otherwise a new one unpacked from the package; either
// way checked to lie directly in the root's releases folder and to hold a complete release. A
// package that passed the publisher check is unpacked anyway (logged) unless the prepared folder
// holds exactly its files. A folder that fails the checks after it was made stays on disk.
Step<Candidate> makeCandidate(const std::string& root, const VerifiedPackage& package,
                              const updateOptions& options, const UpdateManifest& manifest,
                              const IsolatedTimings& timings, updateLogger& log);

// Where the folder lies relative to root, if that is directly inside ".updates/releases".
base::Result<std::string> releaseDirInRoot(const std::string& root, const std::string& folder);

}  // namespace updater::isolated

#pragma once

#include <string>

#include "base/error.h"
#include "updater/package/extract.h"
#include "updater/package/manifest.h"

namespace updater {

struct PrepareOptions {
  std::string installRoot;
  std::string exeName;  // the installation's executable name
  std::string currentVersion;
  UpdateManifest manifest;  // read from the same package
  ExtractOptions extract;
};

// The preserve list a candidate is unpacked with: the manifest's, except that zembrick.exe's
// package always brings its tools folder.
std::vector<std::string> isolatedPreserveList(const UpdateManifest& manifest);

// Validates the manifest, unpacks the package into a new candidate folder
// ".updates/releases/candidate-N" under the installation root and checks the result. Returns the
// candidate's path; on failure no candidate is left behind.
base::Result<std::string> PrepareIsolatedPackage(const ZipFile& zip, const PrepareOptions& options);

}  // namespace updater

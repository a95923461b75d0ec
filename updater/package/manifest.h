#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "updater/package/zip_reader.h"

namespace updater {

// "update-manifest.json" at the root of an update package.
struct UpdateManifest {
  std::string Layout;             // "isolated-v1" permits an isolated update
  std::string DataCompatibility;  // "backward-compatible" permits an isolated update
  std::string Version;
  std::string Exe;  // executable's file name at the package root; required
  std::string HealthPath;
  int64_t HealthPort = 0;
  std::vector<std::string> Preserve;  // "/"-separated paths extraction must not write
  std::string MinAppVer;              // lowest installed version that may take it; empty: any
  std::string ReleaseNotes;
};

inline constexpr const char* kManifestName = "update-manifest.json";

// Decodes manifest JSON (keys matched ignoring case, unknown keys ignored, a wrong type fails).
// Does not require Exe; ExtractManifestFromZip does.
base::Result<UpdateManifest> decodeManifest(std::string_view json);

// Reads the manifest out of a package zip without extracting anything.
base::Result<UpdateManifest> loadManifestFromZip(const ZipFile& zip);
base::Result<UpdateManifest> ExtractManifestFromZip(const ZipFile& zip);

// True for the managed executables that update as isolated releases (case-insensitive).
bool IsIsolatedApplication(std::string_view exeName);

// Whether the package may be installed as an isolated release over currentVersion. Names other
// than the managed executables are accepted without looking at the manifest.
base::Result<void> ValidateIsolatedManifest(std::string_view exeName,
                                            std::string_view currentVersion,
                                            const UpdateManifest& manifest);

}  // namespace updater

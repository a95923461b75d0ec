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
// Far above any real manifest; what is read of the entry stops here.
inline constexpr size_t kManifestMaxBytes = 1 << 20;

// Decodes manifest JSON (keys matched ignoring case, unknown keys ignored, a wrong type fails, a
// health port outside 1-65535 other than 0 fails). Does not require Exe; ExtractManifestFromZip
// does.
base::Result<UpdateManifest> decodeManifest(std::string_view json);

// The manifest's text, read out of a package zip without extracting anything; one larger than
// maxBytes fails.
base::Result<std::string> readManifestText(const ZipFile& zip, size_t maxBytes = kManifestMaxBytes);
// Reads the manifest out of a package zip without extracting anything; one larger than
// kManifestMaxBytes fails.
base::Result<UpdateManifest> loadManifestFromZip(const ZipFile& zip);
base::Result<UpdateManifest> ExtractManifestFromZip(const ZipFile& zip);

// A health port is 1-65535, or 0 for none given.
base::Result<void> checkHealthPort(int64_t port);

// True when the name is a file name on its own: no folder part ("/" or "\\"), no drive, not "."
// or "..". Joined to a folder, it names a file directly inside it.
bool isBareFileName(std::string_view name);

// True for the managed executables that update as isolated releases (case-insensitive).
bool IsIsolatedApplication(std::string_view exeName);

// Whether the package may be installed as an isolated release over currentVersion. Names other
// than the managed executables are accepted without looking at the manifest.
base::Result<void> ValidateIsolatedManifest(std::string_view exeName,
                                            std::string_view currentVersion,
                                            const UpdateManifest& manifest);

}  // namespace updater

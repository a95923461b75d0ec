/*
 * Turns a package into a release folder that is ready to be named by the release state. The
 * manifest is validated before anything touches the disk; then a new candidate folder is made,
 * filled, checked and flushed, in that order. Any failure after the folder exists removes it
 * whole, so a caller that gets a path back holds a complete candidate.
 */
#include "updater/package/prepare.h"

#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "base/utf8_path.h"
#include "platform/file_io.h"
#include "updater/package/durable_tree.h"
#include "updater/package/paths.h"
#include "updater/package/release_files.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// "tools", "/Tools/", "tools\" and the like all name the tools folder.
bool namesToolsFolder(const std::string& entry) {
  std::string name;
  // Both slash kinds become "/" and letters lower case, so one comparison serves every spelling.
  // The unsigned char matters, as tolower is undefined for negative values.
  for (unsigned char c : entry) name += c == '\\' ? '/' : char(std::tolower(c));
  const size_t first = name.find_first_not_of('/');
  if (first == std::string::npos) return false;
  // For "/tools/" first is 1 and the last non-slash is 5, giving a length of 5 and "tools". Only
  // the outer slashes go, so "tools/x" does not match.
  name = name.substr(first, name.find_last_not_of('/') - first + 1);
  return name == "tools";
}

}  // namespace

std::vector<std::string> isolatedPreserveList(const UpdateManifest& manifest) {
  std::vector<std::string> preserve = manifest.Preserve;
  // This program's package always brings its own tools folder.
  if (base::equalsIgnoreCase(manifest.Exe, "zembRick.exe")) {
    // Only entries naming the folder itself are dropped; an entry for something below it stays in
    // the list.
    std::erase_if(preserve, namesToolsFolder);
  }
  return preserve;
}

namespace {

base::Result<std::string> makeReleasesFolder(const std::string& installRoot) {
  const std::string releases =
      cleanPath(base::pathToUtf8(base::utf8ToPath(installRoot) / ".updates" / "releases"));
  std::error_code ec;
  fs::create_directories(base::utf8ToPath(releases), ec);
  if (ec) return std::unexpected(base::pathError("mkdir", releases, ec.value()));
  return releases;
}

base::Result<void> extractAndCheck(const ZipFile& zip, const std::string& candidate,
                                   const PrepareOptions& options) {
  ExtractOutcome extracted =
      ExtractZip(zip, candidate, isolatedPreserveList(options.manifest), options.extract);
  if (!extracted) return extracted.status;
  // Runs on the unpacked files rather than on the archive, and before the flush, so a rejected
  // candidate costs no disk syncing.
  if (auto valid = ValidateReleaseFiles(candidate, options.manifest.Exe); !valid) return valid;
  // The release state will name this folder: it must outlive a power cut first.
  return flushTree(candidate, options.installRoot);
}

}  // namespace

base::Result<std::string> PrepareIsolatedPackage(const ZipFile& zip,
                                                 const PrepareOptions& options) {
  if (auto valid =
          ValidateIsolatedManifest(options.exeName, options.currentVersion, options.manifest);
      !valid) {
    return std::unexpected(valid.error());
  }
  auto releases = makeReleasesFolder(options.installRoot);
  if (!releases) return std::unexpected(releases.error());
  // A new folder for each call, so files of an earlier candidate never mix with this one. Mode
  // 0700 keeps it to the owner.
  auto name = platform::createUniqueDirectory(*releases, "candidate-", 0700);
  if (!name) return std::unexpected(name.error());
  const std::string candidate = *releases + char(fs::path::preferred_separator) + *name;

  if (auto prepared = extractAndCheck(zip, candidate, options); !prepared) {
    std::error_code ignored;
    // The outcome of the removal is ignored on purpose: the caller needs the error that stopped
    // the preparation.
    fs::remove_all(base::utf8ToPath(candidate), ignored);
    return std::unexpected(prepared.error());
  }
  return candidate;
}

}  // namespace updater

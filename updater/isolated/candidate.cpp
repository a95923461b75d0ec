/*
 * Settles which folder holds the new release: a prepared one that passes its checks, or else one
 * unpacked from the package. makeCandidate sends both through the same last steps, which resolve
 * links, require a place directly under .updates/releases and validate the release files. Its
 * failures all become an Abort with kExitPackageRejected.
 */
#include "updater/isolated/candidate.h"

#include <filesystem>

#include "base/utf8_path.h"
#include "updater/package/folder_match.h"
#include "updater/package/paths.h"
#include "updater/package/prepare.h"
#include "updater/package/release_files.h"
#include "updater/program/exit_codes.h"

namespace updater::isolated {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInvalidCandidate = "候选版本目录非法 / Invalid candidate directory";

// Symbolic links resolved where possible; the absolute form otherwise.
std::string resolvedOrKept(const std::string& absolute) {
  std::error_code ec;
  // canonical needs an existing path. When it fails, the caller gets its input back and the later
  // checks decide.
  const fs::path resolved = fs::canonical(base::utf8ToPath(absolute), ec);
  return ec ? absolute : base::pathToUtf8(resolved);
}

Step<std::string> unpack(const std::string& root, const ZipFile& package,
                         const updateOptions& options, const UpdateManifest& manifest,
                         const IsolatedTimings& timings) {
  PrepareOptions prepare{root, options.exe, options.oldVersion, manifest, {timings.retry}};
  auto made = PrepareIsolatedPackage(package, prepare);
  if (!made) return abortWith(made.error(), kExitPackageRejected);
  return *made;
}

// The prepared folder, made absolute with its links resolved.
Step<std::string> preparedFolder(const std::string& given) {
  const auto absolute = absolutePath(given);
  if (!absolute) return abortWith(absolute.error(), kExitPackageRejected);
  return resolvedOrKept(*absolute);
}

}  // namespace

// The comparison is purely lexical, so root and folder must be in the same form, with links
// resolved in both or in neither. For the root "/srv/app", the folder
// "/srv/app/.updates/releases/v2" gives ".updates/releases/v2". A folder one level deeper is
// refused, and so is the root itself, whose relative path is ".".
base::Result<std::string> releaseDirInRoot(const std::string& root, const std::string& folder) {
  const fs::path relative = base::utf8ToPath(folder).lexically_relative(base::utf8ToPath(root));
  if (relative.empty() || relative.parent_path() != fs::path(".updates") / "releases") {
    return base::fail(kInvalidCandidate);
  }
  return base::pathToUtf8(relative);
}

Step<Candidate> makeCandidate(const std::string& root, const VerifiedPackage& package,
                              const updateOptions& options, const UpdateManifest& manifest,
                              const IsolatedTimings& timings, updateLogger& log) {
  std::string folder;
  if (!options.preparedDir.empty()) {
    auto prepared = preparedFolder(options.preparedDir);
    if (!prepared) return std::unexpected(prepared.error());
    // A folder outside the releases ends the update here, whereas one that merely differs from the
    // package below leads to unpacking instead.
    if (auto dir = releaseDirInRoot(root, *prepared); !dir) {
      return abortWith(dir.error(), kExitPackageRejected);
    }
    folder = *prepared;
    // Nobody signed the prepared folder: it stands in for the package only byte for byte.
    if (package.checked()) {
      if (auto same = folderMatchesPackage(package.zip(), folder, isolatedPreserveList(manifest));
          !same) {
        log.Logf(
            "预解压目录与已验证的更新包不一致，改为解压更新包 / Prepared folder differs from the "
            "verified package; unpacking the package instead: {}",
            same.error().text());
        // The empty name is the signal for the unpacking step below.
        folder.clear();
      }
    }
  }
  if (folder.empty()) {
    auto made = unpack(root, package.zip(), options, manifest, timings);
    if (!made) return std::unexpected(made.error());
    folder = *made;
  }
  const auto absolute = absolutePath(folder);
  if (!absolute) return abortWith(absolute.error(), kExitPackageRejected);
  // Links are resolved before the place is checked, so a link inside .updates/releases that points
  // elsewhere is judged by its target.
  Candidate candidate{resolvedOrKept(*absolute), {}};

  auto dir = releaseDirInRoot(root, candidate.path);
  if (!dir) return abortWith(dir.error(), kExitPackageRejected);
  candidate.dir = *dir;
  if (auto complete = ValidateReleaseFiles(candidate.path, options.exe); !complete) {
    return abortWith(complete.error(), kExitPackageRejected);
  }
  return candidate;
}

}  // namespace updater::isolated

/*
 * Finds the installation root by going up from a release folder, checking names first and the disk
 * only when they fit.
 */
#include "updater/coordination/install_dir.h"

#include <filesystem>
#include <system_error>

#include "base/utf8_path.h"
#include "updater/package/paths.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

bool hasStateFile(const fs::path& updatesDir) {
  std::error_code ec;
  for (fs::directory_iterator it(updatesDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = base::pathToUtf8(it->path().filename());
    // "state-.json", with nothing between prefix and suffix, has 11 characters and already counts.
    if (name.starts_with("state-") && name.ends_with(".json") && name.size() >= 11) return true;
  }
  return false;
}

}  // namespace

std::string ResolveInstallDir(const std::string& dir) {
  const auto absolute = absolutePath(dir);
  if (!absolute) return dir;
  const fs::path path = base::utf8ToPath(*absolute);
  const fs::path releases = path.parent_path();
  const fs::path updates = releases.parent_path();
  // For "/app/.updates/releases/v2", updates is "/app/.updates" and the answer "/app"; without a
  // state file the release folder itself is returned.
  if (releases.filename() == "releases" && updates.filename() == ".updates" &&
      hasStateFile(updates)) {
    return base::pathToUtf8(updates.parent_path());
  }
  return *absolute;
}

}  // namespace updater

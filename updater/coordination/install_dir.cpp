#include "updater/coordination/install_dir.h"

#include <filesystem>
#include <system_error>

#include "updater/package/paths.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

bool hasStateFile(const fs::path& updatesDir) {
  std::error_code ec;
  for (fs::directory_iterator it(updatesDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("state-") && name.ends_with(".json") && name.size() >= 11) return true;
  }
  return false;
}

}  // namespace

std::string ResolveInstallDir(const std::string& dir) {
  const auto absolute = absolutePath(dir);
  if (!absolute) return dir;
  const fs::path path(*absolute);
  const fs::path releases = path.parent_path();
  const fs::path updates = releases.parent_path();
  if (releases.filename() == "releases" && updates.filename() == ".updates" &&
      hasStateFile(updates)) {
    return updates.parent_path().string();
  }
  return *absolute;
}

}  // namespace updater

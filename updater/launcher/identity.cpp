/*
 * Reduces different spellings of a path to one comparable text and derives a name from the root's
 * form, so launchers given the same folder in different ways arrive at the same name.
 */
#include "updater/launcher/identity.h"

#include <algorithm>
#include <filesystem>

#include "base/hex.h"
#include "base/text_case.h"
#include "base/utf8_path.h"
#include "updater/launcher/sha256.h"

namespace updater {
namespace fs = std::filesystem;

std::string normalizePathText(const std::string& path) {
  std::string slashes = path;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  // "/Opt/App/../Svc/" becomes "/Opt/Svc/" here, loses its last separator below and ends as
  // "/opt/svc".
  fs::path clean = base::utf8ToPath(slashes).lexically_normal();
  // A trailing separator leaves an empty last name; a root keeps its own ("/", "C:\\").
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  return base::lowerUnicode(base::pathToUtf8(clean));
}

std::string normalizeRoot(const std::string& path) {
  std::error_code ec;
  // The error_code form reports a path that does not exist through ec instead of throwing.
  const fs::path resolved = fs::canonical(base::utf8ToPath(path), ec);
  return normalizePathText(ec ? path : base::pathToUtf8(resolved));
}

std::string launcherIdentity(const std::string& root) {
  const std::string digest = sha256Raw(normalizeRoot(root));
  return "Orvane-Launcher-" + base::hexOfBytes(std::string_view(digest).substr(0, 12));
}

}  // namespace updater

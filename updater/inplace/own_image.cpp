/*
 * Finds the running program's file inside an installation and compares relative paths with it. The
 * file and the queried paths pass through the same relativeKey, so spellings that resolve to one
 * name compare equal.
 */
#include "updater/inplace/own_image.h"

#include <algorithm>

#include "platform/path_identity.h"
#include "platform/process.h"
#include "updater/package/entry_names.h"

namespace updater::inplace {
namespace {

std::optional<std::string> relativeKey(std::string_view relative) {
  const auto resolved = resolveEntryName(relative);
  if (!resolved || resolved->empty()) return std::nullopt;
  return entryNameKey(*resolved);
}

}  // namespace

std::optional<std::string> pinnedImageIn(const std::string& installDir) {
  const auto image = platform::pinnedOwnImage();
  if (!image) return std::nullopt;
  const auto imageIdentity = platform::pathIdentity(*image);
  const auto dirIdentity = platform::pathIdentity(installDir);
  if (!imageIdentity || !dirIdentity || !imageIdentity->starts_with(*dirIdentity)) {
    return std::nullopt;
  }
  std::string relative = imageIdentity->substr(dirIdentity->size());
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // "c:\app" is the folder of "c:\app\updater.exe", not of "c:\app2\updater.exe".
  const bool dirEndsWithSeparator = dirIdentity->ends_with('/') || dirIdentity->ends_with('\\');
  // A root such as "c:\" brings its own separator, so the remainder starts with none.
  if (!dirEndsWithSeparator) {
    if (!relative.starts_with('/')) return std::nullopt;
    relative.erase(0, 1);
  }
  return relativeKey(relative);
}

bool isPinnedImage(std::string_view relative, const std::optional<std::string>& pinned) {
  // A path that does not resolve has no key and so never matches.
  return pinned && relativeKey(relative) == *pinned;
}

bool holdsPinnedImage(std::string_view relative, const std::optional<std::string>& pinned) {
  const auto key = relativeKey(relative);
  // The added "/" keeps folder "bin" from matching "bin2/u.exe", and the file itself from counting
  // as its own folder.
  return pinned && key && pinned->starts_with(*key + "/");
}

}  // namespace updater::inplace

/*
 * Edits preserve lists and answers whether a path of the installation falls under one. List
 * entries are compared with each other by manifestPathKey, while isPreservedPath and
 * holdsPreservedPath test a path against a set built by normalizePreserve, using the name rules of
 * package extraction. The two kinds of key come from different functions and should not be mixed.
 */
#include "updater/inplace/preserve.h"

#include <algorithm>

#include "base/text_case.h"
#include "base/trim.h"
#include "updater/package/entry_names.h"
#include "updater/package/extract.h"
#include "updater/package/trusted_keys.h"
#include "updater/program/options.h"

namespace updater::inplace {
namespace {

std::string forwardSlashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool hasKey(const std::vector<std::string>& list, const std::string& key) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return manifestPathKey(entry) == key; });
}

}  // namespace

std::string manifestPathKey(std::string_view path) {
  std::string key = forwardSlashes(base::trimBlanks(path));
  const size_t first = key.find_first_not_of('/');
  if (first == std::string::npos) return "";
  const size_t last = key.find_last_not_of('/');
  return base::lowerUnicode(std::string_view(key).substr(first, last - first + 1));
}

std::set<std::string> normalizePreserve(const std::vector<std::string>& preserve) {
  // The qualification is needed: the bare name would find this function and call it without end.
  return updater::normalizePreserve(preserve);
}

bool isPreservedPath(std::string_view relativePath, const std::set<std::string>& preserveSet) {
  return isPreserved(relativePath, preserveSet);
}

bool holdsPreservedPath(std::string_view relativePath, const std::set<std::string>& preserveSet) {
  const auto resolved = resolveEntryName(relativePath);
  if (!resolved || resolved->empty()) return false;
  // The closing slash keeps longer names apart: for the folder "tools", the member "tools/adb"
  // starts with "tools/" but "toolset/x" does not.
  const std::string folder = entryNameKey(*resolved) + "/";
  return std::any_of(preserveSet.begin(), preserveSet.end(), [&](const std::string& member) {
    return member.size() > folder.size() && member.starts_with(folder);
  });
}

std::vector<std::string> preserveAfterStop(const std::vector<std::string>& preserve,
                                           const std::vector<std::string>& drop) {
  std::vector<std::string> kept;
  for (const std::string& entry : preserve) {
    // Keys must be equal, so dropping "tools/" removes "Tools\" but leaves "tools/adb".
    if (!hasKey(drop, manifestPathKey(entry))) kept.push_back(entry);
  }
  return kept;
}

std::vector<std::string> ensurePreservePaths(const std::vector<std::string>& preserve,
                                             const std::vector<std::string>& add) {
  std::vector<std::string> out = preserve;
  for (const std::string& entry : add) {
    const std::string key = manifestPathKey(entry);
    // Testing against out also catches repeats within add. A covering folder does not count as
    // present: "data/" does not stop "data/adb/" from being added.
    if (key.empty() || hasKey(out, key)) continue;
    out.push_back(entry);
  }
  return out;
}

std::vector<std::string> updatePreserveList(const std::string& manifestExe,
                                            const std::vector<std::string>& manifestPreserve) {
  std::vector<std::string> list = manifestPreserve;
  const std::string exe = baseName(manifestExe);
  // The device bridge keeps its state under tools/adb and data/adb; the rest of tools updates.
  if (base::equalFoldUnicode(exe, "zembRick.exe")) {
    // The drop is needed because a remaining "tools/" would still cover everything in tools.
    // {"data/", "tools/"} becomes {"data/", "tools/adb/", "data/adb/"}.
    list = ensurePreservePaths(preserveAfterStop(list, {"tools/"}), {"tools/adb/", "data/adb/"});
  }
  if (isManagedExecutableName(base::lowerUnicode(exe))) {
    list = ensurePreservePaths(list, {"mysql/"});
  }
  // The publisher's keys belong to the installation: a package must not bring its own.
  return ensurePreservePaths(list, {std::string(kTrustedKeysFolder) + "/"});
}

// Without a separator the whole path is returned; a trailing one gives an empty name.
std::string baseName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace updater::inplace

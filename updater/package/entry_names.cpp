/*
 * Brings archive entry names and rule paths into one form, with forward slashes and no "." or ".."
 * parts, so they can be compared. Names are resolved first; entryNameKey, topLevelName and
 * isUnderTopLevel expect the resolved form.
 */
#include "updater/package/entry_names.h"

#include <vector>

#include "base/trim.h"
#include "platform/file_names.h"

namespace updater {
namespace {

std::string forwardSlashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// A drive ("C:") takes the name out of its folder on Windows.
bool hasDrive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

}  // namespace

// "a\.\b//../c" gives "a/c", while "a/../../b" is refused for climbing above the start. A name
// that cancels out, such as "a/..", gives an empty string, not nullopt.
std::optional<std::string> resolveEntryName(std::string_view name) {
  const std::string slashed = forwardSlashes(name);
  if (slashed.starts_with('/')) return std::nullopt;
  // These are views into slashed, which must stay unchanged until the parts are joined.
  std::vector<std::string_view> parts;
  std::string_view rest = slashed;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string resolved;
  for (const std::string_view part : parts) {
    if (!resolved.empty()) resolved += '/';
    resolved += part;
  }
  // Judged once resolved: "x/../C:/y" names a drive as much as "C:/y" does.
  if (hasDrive(resolved)) return std::nullopt;
  return resolved;
}

// Unlike an entry name, a rule may start with slashes: " /conf/app.yml" becomes "conf/app.yml". An
// empty result stands for a blank rule and an unacceptable one alike.
std::string resolveRulePath(std::string_view path) {
  std::string slashed = forwardSlashes(base::trimBlanks(path));
  const size_t first = slashed.find_first_not_of('/');
  if (first == std::string::npos) return "";
  return resolveEntryName(std::string_view(slashed).substr(first)).value_or("");
}

// Each part gets its own key from the platform, and the slashes between them are kept, so folder
// borders still count.
std::string entryNameKey(std::string_view resolvedName) {
  std::string key;
  while (true) {
    const size_t slash = resolvedName.find('/');
    key += platform::fileNameKey(resolvedName.substr(0, slash));
    if (slash == std::string_view::npos) return key;
    key += '/';
    resolvedName.remove_prefix(slash + 1);
  }
}

std::string_view topLevelName(std::string_view resolvedName) {
  return resolvedName.substr(0, resolvedName.find('/'));
}

// Compares keys rather than text, so names with the same platform key match. The top-level entry
// itself counts as under it.
bool isUnderTopLevel(std::string_view resolvedName, std::string_view top) {
  return entryNameKey(topLevelName(resolvedName)) == entryNameKey(top);
}

}  // namespace updater

/*
 * Works on the text of paths: cleanPath normalises, absolutePath anchors to the working directory
 * and then cleans, and isSubPath compares two paths brought to that same form.
 */
#include "updater/package/paths.h"

#include <filesystem>
#include <system_error>

#include "base/utf8_path.h"

namespace updater {

namespace fs = std::filesystem;

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  // Purely textual: "a/./b/../c/" becomes "a/c/", and the step below then drops the last
  // separator. A bare root has no relative part and so keeps its own.
  fs::path clean = base::utf8ToPath(path).lexically_normal();
  // lexically_normal keeps a trailing separator ("a/b/"); the clean form has none.
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  const std::string text = base::pathToUtf8(clean);
  return text.empty() ? "." : text;
}

base::Result<std::string> absolutePath(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path.empty() ? fs::path(".") : base::utf8ToPath(path), ec);
  if (ec) return std::unexpected(base::Error(ec.message(), ec.value()));
  return cleanPath(base::pathToUtf8(absolute));
}

bool isSubPath(const std::string& parent, const std::string& target) {
  const std::string absoluteBase = absolutePath(parent).value_or(cleanPath(parent));
  const auto absoluteTarget = absolutePath(target);
  if (!absoluteTarget) return false;
  // From "/a", "/a/b" gives "b" but "/ab" gives "../ab", so a shared name prefix does not count as
  // inside. The result is empty when no relative form exists, as between two drives.
  const fs::path relative =
      base::utf8ToPath(*absoluteTarget).lexically_relative(base::utf8ToPath(absoluteBase));
  if (relative.empty()) return false;
  const std::string text = base::pathToUtf8(relative);
  // The separator belongs to the test: a child named "..data" is still inside.
  return !(text == ".." ||
           text.starts_with(std::string("..") + char(fs::path::preferred_separator)));
}

}  // namespace updater

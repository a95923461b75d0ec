#include "updater/package/paths.h"

#include <filesystem>
#include <system_error>

namespace updater {

namespace fs = std::filesystem;

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  fs::path clean = fs::path(path).lexically_normal();
  // lexically_normal keeps a trailing separator ("a/b/"); the clean form has none.
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  const std::string text = clean.string();
  return text.empty() ? "." : text;
}

base::Result<std::string> absolutePath(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path.empty() ? fs::path(".") : fs::path(path), ec);
  if (ec) return std::unexpected(base::Error(ec.message(), ec.value()));
  return cleanPath(absolute.string());
}

bool isSubPath(const std::string& base, const std::string& target) {
  const std::string absoluteBase = absolutePath(base).value_or(cleanPath(base));
  const auto absoluteTarget = absolutePath(target);
  if (!absoluteTarget) return false;
  const fs::path relative = fs::path(*absoluteTarget).lexically_relative(absoluteBase);
  if (relative.empty()) return false;
  const std::string text = relative.string();
  return !(text == ".." ||
           text.starts_with(std::string("..") + char(fs::path::preferred_separator)));
}

}  // namespace updater

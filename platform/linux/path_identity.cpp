#include "platform/path_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/utf8_path.h"

namespace platform {

namespace fs = std::filesystem;

std::optional<std::string> pathIdentity(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(base::utf8ToPath(path), ec);
  if (ec) return std::nullopt;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  // A folder on the way that may not be searched: what can be told without it.
  if (ec) resolved = absolute.lexically_normal();
  if (!resolved.has_filename() && resolved != resolved.root_path()) {
    resolved = resolved.parent_path();  // "/opt/app/" is "/opt/app"
  }
  return base::pathToUtf8(resolved);
}

bool isOwnFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace platform

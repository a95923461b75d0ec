#include "updater/package/durable_tree.h"

#include <filesystem>

#include "platform/files.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

base::Result<void> flushContent(const std::string& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    base::Result<void> synced{};
    if (fs::is_directory(status)) synced = platform::syncDirectory(it->path().string());
    if (fs::is_regular_file(status)) synced = platform::syncFile(it->path().string());
    if (!synced) return synced;
  }
  if (ec) return std::unexpected(base::pathError("read", dir, ec.value()));
  return platform::syncDirectory(dir);
}

}  // namespace

base::Result<void> flushTree(const std::string& dir, const std::string& stopAt) {
  if (auto flushed = flushContent(dir); !flushed) return flushed;
  const fs::path top = fs::path(stopAt).lexically_normal();
  for (fs::path folder = fs::path(dir).lexically_normal().parent_path();
       !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
    if (auto synced = platform::syncDirectory(folder.string()); !synced) return synced;
    if (folder == top) break;
  }
  return {};
}

}  // namespace updater

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/common/path_flush.h"

namespace platform::detail {

// A file its owner may write but not read is opened for writing (never truncated) instead.
base::Result<void> flushOnePath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::pathError("sync", path, errno));
  const int rc = ::fsync(fd);
  const int err = rc != 0 ? errno : 0;
  ::close(fd);
  if (err != 0) return std::unexpected(base::pathError("sync", path, err));
  return {};
}

// Writes back the whole file system that holds the first path in one go, so that the flushes of
// the single files that follow find little left to write. Only a head start: each file's own
// flush still makes the guarantee and reports its error, because the kernel keeps a write-back
// error for every file until a flush of that file has seen it.
void startBatchFlush(const std::vector<std::string>& paths) {
  const int fd = ::open(paths.front().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

}  // namespace platform::detail

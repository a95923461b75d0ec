/*
 * Reads whole files, and writes or replaces them so that success means the bytes were flushed.
 * writeFileAtomic chains the helpers: createTemp makes a file beside the target, writeAll fills
 * it, fsync flushes it, and replaceFile renames it and flushes the folder through syncDirectory.
 * The order matters, since a rename that reached the disk before the content could leave a torn
 * target after a crash. Descriptors are plain ints here, so each function closes its own on
 * success and failure alike.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/change_hook.h"

namespace platform {
namespace {

std::string folderOf(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  // A bare name such as notes.txt has no parent part, and an empty path cannot be opened, so the
  // current folder stands in; /etc/hosts gives /etc.
  return parent.empty() ? "." : parent.string();
}

base::Result<void> writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    beforeFileChange("write", path);
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::systemError(errno));
    }
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

// Creates a fresh file named prefix + random number in dir; returns its fd and path.
base::Result<std::pair<int, std::string>> createTemp(const std::string& dir,
                                                     const std::string& prefix) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = dir + "/" + prefix + std::to_string(rng() % 10000000000ULL);
    beforeFileChange("create", path);
    // 0600 keeps other users out until writeFileAtomic sets the final mode. O_EXCL never reuses an
    // existing file, so a number already taken just leads to another try.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, path};
    if (errno != EEXIST) return std::unexpected(base::pathError("open", path, errno));
  }
  return base::fail("could not create a temporary file in " + dir);
}

}  // namespace

base::Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::pathError("open", path, errno));
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved at once, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(base::pathError("read", path, err));
    }
    if (n == 0) break;
    out.append(buffer, size_t(n));
  }
  ::close(fd);
  return out;
}

base::Result<void> syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::pathError("open", dir, errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(base::pathError("sync", dir, err));
  return {};
}

base::Result<void> syncFile(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link at the path an error instead of flushing the file it points
  // to.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(base::pathError("open", path, errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(base::pathError("sync", path, err));
  return {};
}

base::Result<void> replaceFile(const std::string& source, const std::string& target) {
  beforeFileChange("rename", source + " -> " + target);
  if (::rename(source.c_str(), target.c_str()) != 0) {
    return std::unexpected(base::pathError("rename " + source, target, errno));
  }
  // A flush error here comes after the rename took effect, so the target already has the new
  // content although an error is answered.
  return syncDirectory(folderOf(target));
}

base::Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode,
                                   const std::string& tempPrefix) {
  auto temp = createTemp(folderOf(path), tempPrefix);
  if (!temp) return std::unexpected(temp.error());
  const auto [fd, tempPath] = *temp;
  base::Result<void> result = {};
  beforeFileChange("chmod", tempPath);
  // fchmod sets the exact mode, which open would have reduced by the creation mask. The descriptor
  // stays writable even when mode is 0400.
  if (::fchmod(fd, mode) != 0) result = std::unexpected(base::pathError("chmod", tempPath, errno));
  if (result) result = writeAll(fd, bytes, tempPath);
  if (result && ::fsync(fd) != 0)
    result = std::unexpected(base::pathError("sync", tempPath, errno));
  // Closed whatever happened before; its error counts only when no earlier step failed, so the
  // first cause is the one answered.
  if (::close(fd) != 0 && result)
    result = std::unexpected(base::pathError("close", tempPath, errno));
  if (result) result = replaceFile(tempPath, path);
  if (!result) {
    beforeFileChange("remove", tempPath);
    ::unlink(tempPath.c_str());
  }
  return result;
}

}  // namespace platform

namespace platform {

base::Result<void> makeDirectories(const std::string& dir, unsigned mode) {
  // Most calls find the folder there already (a file copied into a made folder): one stat.
  struct stat existing {};
  if (::stat(dir.c_str(), &existing) == 0) {
    if (!S_ISDIR(existing.st_mode)) return std::unexpected(base::pathError("mkdir", dir, ENOTDIR));
    return {};
  }
  std::string partial;
  for (size_t i = 0; i <= dir.size(); ++i) {
    // For /srv/a/b the prefixes tried are /srv, /srv/a and /srv/a/b; i > 0 skips the empty one
    // before the leading slash.
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      partial = dir.substr(0, i);
      if (::access(partial.c_str(), F_OK) == 0) continue;
      beforeFileChange("mkdir", partial);
      // EEXIST is accepted because another process may have made the folder since access looked;
      // the stat after the loop checks that the result is a folder.
      if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
        return std::unexpected(base::pathError("mkdir", partial, errno));
      }
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(base::pathError("stat", dir, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(base::pathError("mkdir", dir, ENOTDIR));
  return {};
}

base::Result<bool> pathExists(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a link whose target is gone still exists. ENOTDIR means a
  // parent in the path is no folder, so nothing can be there.
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(base::pathError("stat", path, errno));
}

base::Result<void> createFileExclusive(const std::string& path, std::string_view bytes,
                                       unsigned mode) {
  beforeFileChange("create", path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(base::pathError("open", path, errno));
  base::Result<void> result = writeAll(fd, bytes, path);
  if (result && ::fsync(fd) != 0) result = std::unexpected(base::pathError("sync", path, errno));
  if (::close(fd) != 0 && result) result = std::unexpected(base::pathError("close", path, errno));
  return result;
}

}  // namespace platform

/*
 * Does file and folder work with Linux system calls, with File as the single owner of a
 * descriptor. openFile and openLocked produce a File, its methods work on that descriptor, and
 * moving or closing sets fd_ to -1 so that it is closed once. Tree removal goes through
 * removeEntries, which lists each folder with listNames and deletes bottom-up with removePath.
 * Failed system calls keep their errno in the error, and isNotFound, isAlreadyExists and
 * isLockHeld let callers tell cases apart by it.
 */
#include "platform/fs_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "platform/change_hook.h"

namespace platform {

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  (void)close();
}

namespace {

base::Result<void> copyThroughBuffer(File& source, File& target) {
  std::array<char, 128 * 1024> buffer;
  for (;;) {
    const auto n = source.read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto written = target.writeAll(std::string_view(buffer.data(), *n)); !written) {
      return written;
    }
  }
}

}  // namespace

base::Result<void> File::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    beforeFileChange("write", path_);
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::pathError("write", path_, errno));
    }
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

base::Result<size_t> File::read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return std::unexpected(base::pathError("read", path_, errno));
  }
}

base::Result<void> File::writeRestOf(File& source) {
  constexpr size_t kMostPerCall = size_t(1) << 30;
  for (bool first = true;; first = false) {
    beforeFileChange("copy", path_);
    // Null offsets make the call use and advance both files' own positions, so each pass goes on
    // where the last ended. It may copy less than asked: 2.5 GiB takes at least three calls, then
    // one more that answers 0 at the end of source.
    const ssize_t n = ::copy_file_range(source.fd_, nullptr, fd_, nullptr, kMostPerCall, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Older kernels and some file systems cannot copy between these two files.
    const bool unsupported =
        errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    // Only a first call may fall back to the buffer; once the kernel has copied something, the
    // same codes count as real errors.
    if (!(first && unsupported)) return std::unexpected(base::pathError("copy", path_, errno));
    return copyThroughBuffer(source, *this);
  }
}

base::Result<void> File::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(base::pathError("sync", path_, errno));
  return {};
}

base::Result<void> File::truncateTo(uint64_t size) {
  // ftruncate leaves the write position alone. In a file not opened to append, 100 written bytes
  // cut back to 40 would, without the lseek, put the next write at 100 and leave 60 zero bytes
  // between.
  if (::ftruncate(fd_, off_t(size)) != 0 || ::lseek(fd_, off_t(size), SEEK_SET) < 0) {
    return std::unexpected(base::pathError("truncate", path_, errno));
  }
  return {};
}

base::Result<void> File::replaceContent(std::string_view bytes) {
  beforeFileChange("write", path_);
  if (::ftruncate(fd_, 0) != 0) return std::unexpected(base::pathError("truncate", path_, errno));
  for (off_t at = 0; !bytes.empty();) {
    // pwrite takes its own offset, so the file position stays where it was. The same inode is
    // rewritten rather than replaced, which keeps a lock from openLocked tied to the name.
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::pathError("write", path_, errno));
    }
    bytes.remove_prefix(size_t(n));
    at += n;
  }
  return {};
}

base::Result<void> File::removeAndClose() {
  // Removed while still held: whoever opened the old file meanwhile finds it gone once it wins.
  base::Result<void> removed{};
  if (isOpen()) beforeFileChange("remove", path_);
  if (isOpen() && ::unlink(path_.c_str()) != 0) {
    removed = std::unexpected(base::pathError("remove", path_, errno));
  }
  (void)close();
  return removed;
}

base::Result<void> File::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Linux frees the descriptor even when close answers EINTR, so that counts as closed; a retry
  // could hit a number another thread has just been given.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    return std::unexpected(base::pathError("close", path_, errno));
  }
  return {};
}

base::Result<File> openFile(const std::string& path, OpenMode how, unsigned mode) {
  int flags = O_CLOEXEC;
  switch (how) {
    case OpenMode::read:
      flags |= O_RDONLY;
      break;
    case OpenMode::createExclusive:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case OpenMode::append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::truncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  // Reading changes nothing, so only the other modes call the hook. The creation mask may reduce
  // mode when a file is created.
  if (how != OpenMode::read) beforeFileChange("open", path);
  const int fd = ::open(path.c_str(), flags, mode_t(mode));
  if (fd < 0) return std::unexpected(base::pathError("open", path, errno));
  return File(fd, path);
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

base::Result<File> openLocked(const std::string& path, unsigned mode) {
  // A holder removes the file before it lets go; a lock won on the removed file is no lock, so
  // the name is opened again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    beforeFileChange("open", path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode_t(mode));
    if (fd < 0) return std::unexpected(base::pathError("open", path, errno));
    File file(fd, path);
    // LOCK_NB answers EWOULDBLOCK at once instead of waiting, and isLockHeld looks for that code.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      return std::unexpected(base::pathError("lock", path, errno));
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) return std::unexpected(base::pathError("stat", path, errno));
    // Suppose this opening has inode 10, the holder removes the name and closes, and another
    // process creates inode 11 there. The lock won on 10 does not match the name, so file is
    // closed at the end of the pass and the name opened anew.
    if (::lstat(path.c_str(), &named) == 0 && sameFile(held, named)) return file;
  }
  // After 100 such rounds the file counts as held, so callers meet no extra kind of error.
  return std::unexpected(base::pathError("lock", path, EWOULDBLOCK));
}

bool isLockHeld(const base::Error& error) {
  return error.hasCode(EWOULDBLOCK);
}

base::Result<std::string> makeUniqueDirectory(const std::string& parent,
                                              const std::string& prefix) {
  std::string pattern = (std::filesystem::path(parent) / (prefix + "XXXXXX")).string();
  beforeFileChange("mkdir", pattern);
  // mkdtemp replaces the six X in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(base::pathError("mkdtemp", pattern, errno));
  }
  return pattern;
}

base::Result<std::string> makePrivateDirectory(const std::string& parent,
                                               const std::string& prefix) {
  return makeUniqueDirectory(parent, prefix);  // mkdtemp makes it 0700
}

base::Result<uint64_t> freeSpace(const std::string& path) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0)
    return std::unexpected(base::pathError("statvfs", path, errno));
  // f_bavail leaves out blocks reserved for root, and f_frsize is its unit: 1000 blocks of 4096
  // give 4096000 bytes. Widening both first keeps the product from being cut to 32 bits.
  return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}

void makeTreeDeletable(const std::string&) {}

base::Result<void> removePath(const std::string& path) {
  beforeFileChange("remove", path);
  if (::remove(path.c_str()) != 0) return std::unexpected(base::pathError("remove", path, errno));
  return {};
}

bool isNotFound(const base::Error& error) {
  return error.hasCode(ENOENT);
}

base::Result<void> createDirectory(const std::string& path, unsigned mode) {
  beforeFileChange("mkdir", path);
  if (::mkdir(path.c_str(), mode_t(mode)) != 0) {
    return std::unexpected(base::pathError("mkdir", path, errno));
  }
  return {};
}

base::Result<void> createSymlink(const std::string& target, const std::string& path) {
  beforeFileChange("symlink", path);
  if (::symlink(target.c_str(), path.c_str()) != 0) {
    return std::unexpected(base::pathError("symlink", path, errno));
  }
  return {};
}

namespace {

base::Result<void> removeEntries(const std::string& path, bool asOwner) {
  struct stat st {};
  // lstat makes a link to a folder count as a link, so the link is removed and the folder behind
  // it left alone.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(base::pathError("stat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    // Listing and emptying a folder needs all three owner bits: 0555 becomes 0755. A failed chmod
    // is ignored, as the steps after it report what they cannot do.
    if (asOwner && (st.st_mode & S_IRWXU) != S_IRWXU) {
      beforeFileChange("chmod", path);
      (void)::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    }
    auto names = listNames(path);
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
      if (auto removed = removeEntries(path + "/" + name, asOwner); !removed) return removed;
    }
  }
  auto removed = removePath(path);
  // Someone else may have removed the item since lstat; gone is the wanted result.
  if (!removed && isNotFound(removed.error())) return {};
  return removed;
}

}  // namespace

base::Result<void> removeTree(const std::string& path) {
  return removeEntries(path, false);
}

base::Result<void> removeOwnedTree(const std::string& path) {
  return removeEntries(path, true);
}

base::Result<std::vector<std::string>> listNames(const std::string& dir) {
  DIR* folder = ::opendir(dir.c_str());
  if (!folder) return std::unexpected(base::pathError("open", dir, errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir answers null both at the end and on an error; only errno, cleared first, tells them
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(folder);
  if (err != 0) return std::unexpected(base::pathError("readdir", dir, err));
  return names;
}

bool isAlreadyExists(const base::Error& error) {
  return error.hasCode(EEXIST);
}

base::Result<std::chrono::system_clock::time_point> modificationTime(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link answers its target's time.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(base::pathError("stat", path, errno));
  const auto since =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

}  // namespace platform

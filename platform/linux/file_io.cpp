/*
 * Reads and writes files through raw descriptors that InputFile and OutputFile own and close when
 * destroyed. InputFile works at explicit offsets, so its calls share no file position, while
 * OutputFile starts from an emptied file and writes onward from where it stopped. System call
 * failures become errors with the operation, path and errno, and beforeFileChange runs before a
 * create or write is tried. Callers that need the data on disk call sync and then close, since the
 * destructor drops a close error.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/change_hook.h"

namespace platform {
namespace {

std::unexpected<base::Error> failPath(const std::string& op, const std::string& path, int code) {
  return std::unexpected(base::pathError(op, path, code));
}

}  // namespace

base::Result<InputFile> InputFile::open(const std::string& path) {
  // O_NONBLOCK keeps a pipe without a writer from hanging the open, and O_NOCTTY keeps a terminal
  // from becoming the controlling one; the S_ISREG test then turns both away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failPath("open", path, errno);
  InputFile file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failPath("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return base::fail("open " + path + ": not a regular file");
  // Reads of a regular file never wait; the flag only kept the open itself from waiting.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

base::Result<InputFile> InputFile::createPrivate(const std::string& path) {
  beforeFileChange("create", path);
  // O_EXCL makes an existing entry, even a dangling link, fail with EEXIST. Read and write access
  // lets the same object read back what writeAt stored.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failPath("open", path, errno);
  return InputFile(fd, path);
}

base::Result<void> InputFile::writeAt(uint64_t offset, std::string_view bytes) const {
  while (!bytes.empty()) {
    beforeFileChange("write", path_);
    // pwrite may take only part: of 10 bytes at offset 100 it may store 6, and the next pass
    // writes 4 at 106.
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failPath("write", path_, errno);
    bytes.remove_prefix(size_t(n));
    offset += uint64_t(n);
  }
  return {};
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<uint64_t> InputFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return failPath("stat", path_, errno);
  return uint64_t(st.st_size);
}

base::Result<void> InputFile::readExactAt(uint64_t offset, void* buffer, size_t n) const {
  auto* out = static_cast<char*>(buffer);
  while (n > 0) {
    const ssize_t got = ::pread(fd_, out, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failPath("read", path_, errno);
    // Zero before n bytes arrived means the file is too short; the buffer may already be partly
    // filled.
    if (got == 0) return base::fail("read " + path_ + ": unexpected end of file");
    out += got;
    offset += uint64_t(got);
    n -= size_t(got);
  }
  return {};
}

base::Result<OutputFile> OutputFile::create(const std::string& path, unsigned mode) {
  beforeFileChange("open", path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return failPath("open", path, errno);
  return OutputFile(fd, path);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<void> OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    beforeFileChange("write", path_);
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failPath("write", path_, errno);
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

base::Result<void> OutputFile::sync() {
  if (::fsync(fd_) != 0) return failPath("sync", path_, errno);
  return {};
}

base::Result<void> OutputFile::close() {
  const int fd = fd_;
  // Cleared first, so that the destructor or a second close never closes a number the system has
  // since given to another file.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return failPath("close", path_, errno);
  return {};
}

base::Result<void> setFileMode(const std::string& path, unsigned mode) {
  beforeFileChange("chmod", path);
  if (::chmod(path.c_str(), mode) != 0) return failPath("chmod", path, errno);
  return {};
}

// Answers only the new name, without the parent. A taken name (EEXIST) draws another number; other
// errors end the search.
base::Result<std::string> createUniqueDirectory(const std::string& parent,
                                                const std::string& prefix, unsigned mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string name = prefix + std::to_string(rng() % 10000000000ULL);
    const std::string path = parent + "/" + name;
    beforeFileChange("mkdir", path);
    if (::mkdir(path.c_str(), mode) == 0) {
      // mkdir's mode is reduced by the creation mask; the folder gets exactly the mode asked.
      if (::chmod(path.c_str(), mode) != 0) {
        const int err = errno;
        ::rmdir(path.c_str());
        return failPath("chmod", path, err);
      }
      return name;
    }
    if (errno != EEXIST) return failPath("mkdir", path, errno);
  }
  return base::fail("mkdir " + parent + "/" + prefix + "*: too many attempts");
}

}  // namespace platform

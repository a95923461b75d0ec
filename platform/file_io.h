#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// A file opened for reading at given offsets (headers of large files without reading them whole).
class InputFile {
 public:
  // Opens an existing regular file. Anything else at the path (a folder, a pipe, a device) is
  // refused without waiting on it: opening a pipe would block until someone writes to it.
  static base::Result<InputFile> open(const std::string& path);
  // Creates a new file (failing when something exists at the path) that only this user may
  // open, for writing with writeAt and reading back through this same handle. While it is open
  // no one else may open it for writing (Windows; elsewhere its mode 0600 keeps others out).
  static base::Result<InputFile> createPrivate(const std::string& path);
  InputFile(InputFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
  }
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  base::Result<uint64_t> size() const;
  // Reads exactly n bytes at offset; reading past the end is an error.
  base::Result<void> readExactAt(uint64_t offset, void* buffer, size_t n) const;
  // Writes the bytes at offset; only for a file made by createPrivate.
  base::Result<void> writeAt(uint64_t offset, std::string_view bytes) const;
  const std::string& path() const { return path_; }

 private:
  InputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// A file created (or truncated) for writing with a permission mode.
class OutputFile {
 public:
  static base::Result<OutputFile> create(const std::string& path, unsigned mode);
  OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
  }
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();  // closes without reporting; call close() to learn the outcome

  base::Result<void> write(std::string_view bytes);
  // Flushes the content to stable storage.
  base::Result<void> sync();
  base::Result<void> close();

 private:
  OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// Sets a file's permission bits exactly (not reduced by the process's file-creation mask).
base::Result<void> setFileMode(const std::string& path, unsigned mode);

// Makes a new folder prefix + random decimal number inside parent with mode; tries another
// number while the name exists. Returns the folder's name (not its path).
base::Result<std::string> createUniqueDirectory(const std::string& parent,
                                                const std::string& prefix, unsigned mode);

}  // namespace platform

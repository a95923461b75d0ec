#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/file_io.h"

namespace updater {

// A zip to read: a path that each reader opens anew, or a file already open, which readers read
// through its handle and never reopen by name (what was checked is what is read).
class ZipFile {
 public:
  ZipFile(std::string path) : name_(std::move(path)) {}
  ZipFile(const char* path) : name_(path) {}
  ZipFile(const std::filesystem::path& path);
  ZipFile(std::string name, std::shared_ptr<const platform::InputFile> open)
      : name_(std::move(name)), open_(std::move(open)) {}

  // The path, for messages (and for opening when no file is open).
  const std::string& name() const { return name_; }
  const std::shared_ptr<const platform::InputFile>& openFile() const { return open_; }

 private:
  std::string name_;
  std::shared_ptr<const platform::InputFile> open_;
};

// One entry of a zip's central directory.
struct ZipEntryInfo {
  std::string name;  // exactly as stored (raw bytes, "/"-separated)
  bool isDirectory = false;
  unsigned permissions = 0;  // low nine bits of the stored Unix mode; 0 when none is stored
  unsigned unixMode = 0;     // the stored Unix mode whole (type and permissions); 0 when none
};

class ZipEntryReader;

// A zip archive opened for reading. With zip_writer, the only place that talks to the zip
// library.
class ZipReader {
 public:
  static base::Result<ZipReader> open(const ZipFile& zip);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) = delete;
  ~ZipReader();

  size_t entryCount() const;
  base::Result<ZipEntryInfo> entry(size_t index) const;
  // Opens an entry for streaming its (decompressed) content.
  base::Result<ZipEntryReader> openEntry(size_t index) const;

 private:
  struct Archive;
  explicit ZipReader(std::unique_ptr<Archive> archive);
  std::unique_ptr<Archive> archive_;
};

// Streams one entry's content. The checksum is verified when the end is reached: a damaged
// entry fails its last read.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) = delete;
  ~ZipEntryReader();

  // Up to size bytes into buffer; 0 at the end.
  base::Result<size_t> read(char* buffer, size_t size);

 private:
  friend class ZipReader;
  struct File;
  explicit ZipEntryReader(std::unique_ptr<File> file);
  std::unique_ptr<File> file_;
};

}  // namespace updater

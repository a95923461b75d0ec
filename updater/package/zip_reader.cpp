/*
 * Reads zip archives through libzip, either by path or through a file handle that is already open.
 * ZipReader::open picks the way: for an open handle it builds a libzip source on HandleSource,
 * whose callbacks turn libzip's reads and seeks into positioned reads. The archive and each opened
 * entry are then held by small owner structs that release them on destruction. Failures of libzip
 * come back as base::Error.
 */
#include "updater/package/zip_reader.h"

#include <zip.h>

#include <algorithm>

#include "base/utf8_path.h"
#include "updater/package/zip_source.h"

namespace updater {
namespace {

// Unix file-type bits as the zip format stores them.
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kTypeDirectory = 0040000;

// The numeric code is passed on only when libzip reports a system error; its other error kinds get
// 0 and are told by their text alone.
base::Error zipError(zip_error_t* error) {
  const int code = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
  return base::Error(zip_error_strerror(error), code);
}

base::Error archiveError(zip_t* archive) {
  return zipError(zip_get_error(archive));
}

// zip_open reports a bare code, so a temporary zip_error_t is built to get its text. The result is
// made before zip_error_fini because that text belongs to the error object.
base::Error zipErrorOfCode(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  base::Error result = zipError(&error);
  zip_error_fini(&error);
  return result;
}

// The zip library's view of an open file: positioned reads through the handle.
struct HandleSource {
  // Shared ownership keeps the handle open for as long as libzip holds the source.
  std::shared_ptr<const platform::InputFile> file;
  uint64_t size = 0;
  uint64_t offset = 0;
  zip_error_t error;

  zip_int64_t open() {
    offset = 0;
    return 0;
  }

  zip_int64_t read(void* data, zip_uint64_t length) {
    // The inner min keeps the subtraction from wrapping below zero when offset is past the end.
    // With size 100 and offset 90, a request for 64 bytes reads 10, and the next one returns 0,
    // the end of the file.
    const uint64_t n = std::min<uint64_t>(length, size - std::min(size, offset));
    if (auto done = file->readExactAt(offset, data, size_t(n)); !done) {
      zip_error_set(&error, ZIP_ER_READ, done.error().code());
      return -1;
    }
    offset += n;
    return zip_int64_t(n);
  }

  zip_int64_t seek(void* data, zip_uint64_t length) {
    // libzip's helper works out the target from the start, the current position or the end, and
    // sets error itself when that lies outside the file.
    const zip_int64_t at = zip_source_seek_compute_offset(offset, size, data, length, &error);
    if (at < 0) return -1;
    offset = uint64_t(at);
    return 0;
  }

  zip_int64_t tell() const { return zip_int64_t(offset); }
};

// Ownership moves in steps: state is freed here until a source exists, then the source frees it,
// and once the archive is open the archive owns the source. Each failure path therefore releases a
// different object.
base::Result<zip_t*> openThroughHandle(std::shared_ptr<const platform::InputFile> file) {
  const auto size = file->size();
  if (!size) return std::unexpected(size.error());
  auto* state = new HandleSource{std::move(file), *size, 0, {}};
  zip_error_init(&state->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&zipSourceCommand<HandleSource>, state, &error);
  if (!source) {
    zip_error_fini(&state->error);
    delete state;
    base::Error result = zipError(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(result));
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!zip) {
    zip_source_free(source);  // frees the state as well
    base::Error result = zipError(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(result));
  }
  zip_error_fini(&error);
  return zip;
}

base::Result<zip_t*> openByPath(const std::string& path) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!zip) return std::unexpected(zipErrorOfCode(code));
  return zip;
}

}  // namespace

struct ZipReader::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip) zip_discard(zip);  // read-only: nothing to write back
  }
};

struct ZipEntryReader::File {
  zip_file_t* file = nullptr;
  ~File() {
    if (file) zip_fclose(file);
  }
};

ZipReader::ZipReader(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
// Defaulted here and not in the header, because unique_ptr needs the complete Archive type to
// destroy it.
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

ZipFile::ZipFile(const std::filesystem::path& path) : name_(base::pathToUtf8(path)) {}

base::Result<ZipReader> ZipReader::open(const ZipFile& zip) {
  // An open handle takes precedence; the name is used for opening only when there is none.
  auto opened = zip.openFile() ? openThroughHandle(zip.openFile()) : openByPath(zip.name());
  if (!opened) return std::unexpected(opened.error());
  auto archive = std::make_unique<Archive>();
  archive->zip = *opened;
  return ZipReader(std::move(archive));
}

size_t ZipReader::entryCount() const {
  const zip_int64_t n = zip_get_num_entries(archive_->zip, 0);
  return n < 0 ? 0 : size_t(n);
}

base::Result<ZipEntryInfo> ZipReader::entry(size_t index) const {
  // The raw flag keeps libzip from converting the name's character set. An index out of range
  // gives null and so an error.
  const char* name = zip_get_name(archive_->zip, index, ZIP_FL_ENC_RAW);
  if (!name) return std::unexpected(archiveError(archive_->zip));
  ZipEntryInfo info;
  info.name = name;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_->zip, index, 0, &system, &attributes) != 0) {
    return std::unexpected(archiveError(archive_->zip));
  }
  // Only Unix-made entries carry a mode, in the high half of the external attributes.
  const unsigned mode = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
  // Attributes of 0x81A40000 on a Unix entry give mode 0100644, a regular file, and permissions
  // 0644.
  info.unixMode = mode & 0xffff;
  info.permissions = mode & 0777;
  // Entries without a Unix mode can be told as folders only by the trailing slash, so either sign
  // is enough.
  info.isDirectory = info.name.ends_with('/') || (mode & kTypeMask) == kTypeDirectory;
  return info;
}

// The entry's content is read through this archive, so the ZipReader must outlive the reading of
// the entry.
base::Result<ZipEntryReader> ZipReader::openEntry(size_t index) const {
  zip_file_t* file = zip_fopen_index(archive_->zip, index, 0);
  if (!file) return std::unexpected(archiveError(archive_->zip));
  auto handle = std::make_unique<ZipEntryReader::File>();
  handle->file = file;
  return ZipEntryReader(std::move(handle));
}

ZipEntryReader::ZipEntryReader(std::unique_ptr<File> file) : file_(std::move(file)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

base::Result<size_t> ZipEntryReader::read(char* buffer, size_t size) {
  const zip_int64_t n = zip_fread(file_->file, buffer, size);
  // The error is taken from the entry's own file, where libzip records read and checksum failures,
  // and not from the archive.
  if (n < 0) return std::unexpected(zipError(zip_file_get_error(file_->file)));
  return size_t(n);
}

}  // namespace updater

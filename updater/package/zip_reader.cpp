#include "updater/package/zip_reader.h"

#include <zip.h>

namespace updater {
namespace {

// Unix file-type bits as the zip format stores them.
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kTypeDirectory = 0040000;

base::Error zipError(zip_error_t* error) {
  const int code = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
  return base::Error(zip_error_strerror(error), code);
}

base::Error archiveError(zip_t* archive) {
  return zipError(zip_get_error(archive));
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
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

base::Result<ZipReader> ZipReader::open(const std::string& path) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    base::Error result = zipError(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(result));
  }
  auto archive = std::make_unique<Archive>();
  archive->zip = zip;
  return ZipReader(std::move(archive));
}

size_t ZipReader::entryCount() const {
  const zip_int64_t n = zip_get_num_entries(archive_->zip, 0);
  return n < 0 ? 0 : size_t(n);
}

base::Result<ZipEntryInfo> ZipReader::entry(size_t index) const {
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
  info.permissions = mode & 0777;
  info.isDirectory = info.name.ends_with('/') || (mode & kTypeMask) == kTypeDirectory;
  return info;
}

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
  if (n < 0) return std::unexpected(zipError(zip_file_get_error(file_->file)));
  return size_t(n);
}

}  // namespace updater

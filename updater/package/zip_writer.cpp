#include "updater/package/zip_writer.h"

#include <zip.h>

#include <optional>

#include "platform/fs_ops.h"
#include "updater/package/zip_source.h"

namespace updater {
namespace {

// 1980-01-01, the first day a zip can name: no entry's date depends on when or where it was made.
constexpr zip_uint16_t kFirstDosDate = (0 << 9) | (1 << 5) | 1;

// What every entry's source reports into: the first failure, and how many contents were read
// to their end (zip_close says only that something failed).
struct WriteOutcome {
  std::optional<base::Error> firstError;
  size_t finished = 0;

  void record(base::Error error) {
    if (!firstError) firstError = std::move(error);
  }
};

// The zip library's view of one entry's content.
struct ContentSource {
  const std::string* name;
  ZipEntryContent* content;
  uint64_t size;
  WriteOutcome* outcome;
  uint64_t given = 0;
  zip_error_t error;

  zip_int64_t fail(base::Error cause) {
    outcome->record(std::move(cause));
    zip_error_set(&error, ZIP_ER_READ, 0);
    return -1;
  }

  zip_int64_t open() {
    if (auto opened = content->open(); !opened) return fail(opened.error());
    return 0;
  }

  zip_int64_t read(void* data, zip_uint64_t length) {
    auto n = content->read(static_cast<char*>(data), size_t(length));
    if (!n) return fail(n.error());
    given += *n;
    if (given > size) return fail(base::Error(*name + ": longer than its recorded size"));
    if (*n == 0) {
      if (given != size) return fail(base::Error(*name + ": shorter than its recorded size"));
      ++outcome->finished;
    }
    return zip_int64_t(*n);
  }
};

base::Error archiveError(zip_t* zip) {
  return base::Error(zip_error_strerror(zip_get_error(zip)));
}

base::Result<zip_int64_t> addFile(zip_t* zip, ZipWriteEntry& entry, WriteOutcome& outcome) {
  auto* state = new ContentSource{&entry.name, entry.content.get(), entry.size, &outcome, 0, {}};
  zip_error_init(&state->error);
  zip_source_t* source = zip_source_function(zip, &zipSourceCommand<ContentSource>, state);
  if (!source) {
    zip_error_fini(&state->error);
    delete state;
    return std::unexpected(archiveError(zip));
  }
  const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
  if (index < 0) {
    zip_source_free(source);
    return std::unexpected(archiveError(zip));
  }
  const zip_int32_t method = entry.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
  if (zip_set_file_compression(zip, zip_uint64_t(index), method, 0) != 0) {
    return std::unexpected(archiveError(zip));
  }
  return index;
}

base::Result<void> addEntry(zip_t* zip, ZipWriteEntry& entry, WriteOutcome& outcome) {
  auto index = entry.isDirectory ? zip_int64_t(zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_RAW))
                                 : addFile(zip, entry, outcome);
  if (!index) return std::unexpected(index.error());
  if (*index < 0) return std::unexpected(archiveError(zip));
  if (zip_file_set_dostime(zip, zip_uint64_t(*index), 0, kFirstDosDate, 0) != 0) {
    return std::unexpected(archiveError(zip));
  }
  // Without a mode the entry reads as made on MS-DOS, as the full package's did.
  const zip_uint8_t system = entry.unixMode != 0 ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS;
  if (zip_file_set_external_attributes(zip, zip_uint64_t(*index), 0, system,
                                       zip_uint32_t(entry.unixMode) << 16) != 0) {
    return std::unexpected(archiveError(zip));
  }
  return {};
}

}  // namespace

base::Result<void> writeZip(const std::string& path, std::vector<ZipWriteEntry> entries) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    base::Error result(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(result));
  }
  WriteOutcome outcome;
  size_t files = 0;
  for (ZipWriteEntry& entry : entries) {
    if (auto added = addEntry(zip, entry, outcome); !added) {
      zip_discard(zip);
      return added;
    }
    if (!entry.isDirectory) ++files;
  }
  if (zip_close(zip) != 0) {
    base::Error error = outcome.firstError.value_or(archiveError(zip));
    zip_discard(zip);
    return std::unexpected(std::move(error));
  }
  // A content the library never read to its end was never checked.
  if (outcome.finished != files) {
    (void)platform::removePath(path);
    return base::fail("an entry was not written whole");
  }
  return {};
}

}  // namespace updater

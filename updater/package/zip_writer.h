#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace updater {

// Where a written entry's bytes come from: opened once, read to its end (0), then closed.
class ZipEntryContent {
 public:
  virtual ~ZipEntryContent() = default;
  virtual base::Result<void> open() = 0;
  // Up to size bytes into buffer; 0 at the end. The end is where a content checks what it gave.
  virtual base::Result<size_t> read(char* buffer, size_t size) = 0;
};

struct ZipWriteEntry {
  std::string name;  // stored as is
  bool isDirectory = false;
  unsigned unixMode = 0;  // stored with the entry (type and permissions); 0: none, as MS-DOS
  uint64_t size = 0;
  bool compress = false;                     // deflated instead of stored
  std::unique_ptr<ZipEntryContent> content;  // files only
};

// Writes a new zip at path holding the entries in this order, every entry dated 1980-01-01 so
// the same entries make the same bytes. The other place that talks to the zip library (reading
// is zip_reader). Fails, with the first content's error, when any content fails or gives other
// than its size; nothing is left at path then.
base::Result<void> writeZip(const std::string& path, std::vector<ZipWriteEntry> entries);

}  // namespace updater

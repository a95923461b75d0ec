#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// One entry of a hand-built zip. The writer stores content uncompressed and writes exactly what
// it is told, so tests can build archives no well-behaved tool would make.
struct ZipEntrySpec {
  std::string name;  // stored as is
  std::string data;
  uint32_t unixMode = 0100644;           // file type and permission bits
  bool unixMade = true;                  // false: made on MS-DOS, no Unix mode stored
  std::optional<uint32_t> crc;           // stored checksum instead of the real one
  std::optional<uint32_t> declaredSize;  // stored sizes instead of the real ones
};

ZipEntrySpec zipFile(std::string name, std::string data, uint32_t permissions = 0644);
ZipEntrySpec zipDir(std::string name);
ZipEntrySpec zipSymlink(std::string name, std::string target);

// The bytes of a zip holding the entries in this order (local headers, central directory, end).
std::string buildZip(const std::vector<ZipEntrySpec>& entries);
// Writes buildZip(entries) to path; fails the test on error.
void writeZip(const std::string& path, const std::vector<ZipEntrySpec>& entries);

}  // namespace testsupport

/*
 * Builds zip archives byte by byte in memory, with content stored uncompressed. One pass over the
 * entries appends local headers and content to the output while the central directory grows in a
 * second string, which then follows with the end record. Checksum and size overrides go into both
 * headers unchecked, so an archive can contradict its own content.
 */
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "base/utf8_path.h"

namespace testsupport {
namespace {

// Table-driven CRC-32, one byte per step, with the start value and the result inverted as zip
// expects. "123456789" gives 0xCBF43926.
uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Zip numbers are little-endian: 0x5921 is written as 21 59.
void put16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

constexpr uint32_t kDosTime = 0x6000;  // 12:00:00
// Years count from 1980: 44 << 9 | 9 << 5 | 1.
constexpr uint32_t kDosDate = 0x5921;  // 2024-09-01

// The fields shared by the local header and the central directory record, from "version needed".
void putCommon(std::string& out, const ZipEntrySpec& e) {
  // An override changes both size fields but not the bytes written after the header.
  const uint32_t size = e.declaredSize.value_or(uint32_t(e.data.size()));
  put16(out, 20);  // version needed
  put16(out, 0);   // flags
  put16(out, 0);   // stored
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, e.crc.value_or(crc32(e.data)));
  put32(out, size);  // compressed
  put32(out, size);  // uncompressed
  put16(out, uint32_t(e.name.size()));
  put16(out, 0);  // extra length
}

}  // namespace

ZipEntrySpec entry(std::string name, std::string data, uint32_t unixMode) {
  ZipEntrySpec e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.unixMode = unixMode;
  return e;
}

ZipEntrySpec zipFile(std::string name, std::string data, uint32_t permissions) {
  return entry(std::move(name), std::move(data), 0100000 | permissions);
}

ZipEntrySpec zipDir(std::string name) {
  return entry(std::move(name), "", 0040755);
}

ZipEntrySpec zipSymlink(std::string name, std::string target) {
  return entry(std::move(name), std::move(target), 0120777);
}

std::string buildZip(const std::vector<ZipEntrySpec>& entries) {
  std::string out, central;
  for (const ZipEntrySpec& e : entries) {
    // Taken before the local header is written, as the central record must point at the header's
    // first byte.
    const uint32_t offset = uint32_t(out.size());
    put32(out, 0x04034b50);
    putCommon(out, e);
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    // A 3 in the high byte says Unix made the entry, which tells readers to look for a mode in the
    // external attributes.
    put16(central, (e.unixMade ? 3u << 8 : 0u) | 20u);  // made by
    putCommon(central, e);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    const bool dir = (e.unixMode & 0170000) == 0040000;
    // The Unix mode fills the upper half and the MS-DOS folder bit sits in the lower: mode 040755
    // gives 0x41ED0010. The folder bit is set even when the mode itself is left out.
    put32(central, (e.unixMade ? e.unixMode << 16 : 0u) | (dir ? 0x10u : 0u));
    put32(central, offset);
    central += e.name;
  }
  const uint32_t centralOffset = uint32_t(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count appears twice: entries on this disk, then entries in total.
  put16(out, uint32_t(entries.size()));
  put16(out, uint32_t(entries.size()));
  put32(out, uint32_t(central.size()));
  put32(out, centralOffset);
  put16(out, 0);
  return out;
}

void writeZip(const std::string& path, const std::vector<ZipEntrySpec>& entries) {
  std::ofstream file(base::utf8ToPath(path), std::ios::binary | std::ios::trunc);
  file << buildZip(entries);
  // Closing flushes the buffer, so a late write error shows in the check below.
  file.close();
  ASSERT_TRUE(file.good()) << "cannot write " << path;
}

}  // namespace testsupport

// Delta packages for update tests: full packages of two releases as real zips, the delta between
// them made by the publisher's own maker, and the ways a delta can be spoilt.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "tests/support/zip_writer.h"
#include "tools/delta-package/delta_maker.h"
#include "updater/package/zip_reader.h"
#include "updater/package/zstd_patch.h"

namespace delta_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every entry of a zip with its bytes and stored mode, as the updater's reader sees them.
inline std::vector<testsupport::ZipEntrySpec> readZip(const std::string& path) {
  std::vector<testsupport::ZipEntrySpec> entries;
  auto zip = updater::ZipReader::open(updater::ZipFile(path));
  EXPECT_TRUE(zip) << path;
  if (!zip) return entries;
  for (size_t i = 0; i < zip->entryCount(); ++i) {
    const auto info = zip->entry(i);
    auto reader = zip->openEntry(i);
    EXPECT_TRUE(info && reader) << path << " entry " << i;
    if (!info || !reader) return entries;
    std::string data;
    char chunk[65536];
    for (auto n = reader->read(chunk, sizeof chunk); n && *n > 0;
         n = reader->read(chunk, sizeof chunk)) {
      data.append(chunk, *n);
    }
    testsupport::ZipEntrySpec entry = testsupport::zipFile(info->name, data);
    entry.unixMode = info->unixMode;
    entry.unixMade = info->unixMode != 0;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// A large file with a few bytes changed at a few places: what a patch is for.
inline std::string largeFile(char seed, size_t size = 200000) {
  std::string bytes(size, '\0');
  uint32_t state = uint32_t(seed) * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = char(state >> 24);
  }
  return bytes;
}
inline std::string touched(std::string bytes) {
  for (size_t at : {size_t(1000), bytes.size() / 2, bytes.size() - 10}) bytes[at] ^= 0x5a;
  return bytes;
}

// Makes the delta between two full packages, failing the test when the maker fails.
inline void makeDelta(const std::string& oldZip, const std::string& newZip,
                      const std::string& deltaZip) {
  const auto made = delta_tool::makeDeltaPackage(oldZip, newZip, deltaZip);
  ASSERT_TRUE(made) << made.error().text();
}

inline Json deltaManifest(const std::vector<testsupport::ZipEntrySpec>& entries) {
  for (const auto& entry : entries) {
    if (entry.name == "update-manifest.json") return Json::parse(entry.data);
  }
  return Json();
}

// The delta's entry carrying the patch of the file at path.
inline testsupport::ZipEntrySpec* patchOf(std::vector<testsupport::ZipEntrySpec>& entries,
                                          const std::string& path) {
  const Json files = deltaManifest(entries)["delta_files"];
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i]["path"] != path) continue;
    EXPECT_EQ(files[i]["source"], "patch") << path;
    for (auto& entry : entries) {
      if (entry.name == "delta/" + std::to_string(i) + ".zst") return &entry;
    }
  }
  ADD_FAILURE() << "no patch for " << path;
  return nullptr;
}

// Rewrites the delta at path with one of its entries changed by edit.
inline void editDelta(const std::string& path,
                      const std::function<void(std::vector<testsupport::ZipEntrySpec>&)>& edit) {
  auto entries = readZip(path);
  edit(entries);
  testsupport::writeZip(path, entries);
}

// One byte of the patch of path flipped, inside its compressed blocks.
inline void corruptPatch(const std::string& delta, const std::string& path) {
  editDelta(delta, [&](std::vector<testsupport::ZipEntrySpec>& entries) {
    if (auto* patch = patchOf(entries, path)) patch->data[patch->data.size() / 2] ^= 0x01;
  });
}

// A sound patch of path's base that makes other bytes than the recorded ones.
inline void patchToOtherBytes(const std::string& delta, const std::string& path,
                              const std::string& base, const std::string& other) {
  editDelta(delta, [&](std::vector<testsupport::ZipEntrySpec>& entries) {
    auto patch = updater::makeZstdPatch(base, other);
    ASSERT_TRUE(patch);
    if (auto* entry = patchOf(entries, path)) entry->data = *patch;
  });
}

inline void flipByte(const std::string& path, size_t at) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(std::streamoff(at));
  const char byte = char(file.get());
  file.seekp(std::streamoff(at));
  file.put(char(byte ^ 1));
}

// The folder the last run rebuilt the delta in, as its log names it.
inline std::string rebuiltFolder(const std::string& log) {
  const std::string marker = "Delta package rebuilt into the full package: 1.0.0 -> ";
  const size_t at = log.rfind(marker);
  if (at == std::string::npos) return "";
  const size_t begin = at + marker.size();
  const std::string zip = log.substr(begin, log.find(',', begin) - begin);
  return base::pathToUtf8(base::utf8ToPath(zip).parent_path());
}

inline constexpr const char* kFullPackageNeeded = "full package needed";

}  // namespace delta_test

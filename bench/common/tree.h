// Generated file trees and zip packages for the file-heavy benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace bench {

enum class TreeContent {
  // Runs of text between runs of noise: compresses roughly like a real program's files.
  Mixed,
  // Noise only: what a copy has to move byte for byte.
  Noise,
};

// Writes `files` files of equal size, `totalBytes` in all, spread over 40 folders below root.
// The same seed gives the same tree.
void makeTree(const std::filesystem::path& root, int files, size_t totalBytes, TreeContent content,
              uint64_t seed);

// Packs everything below root into a new zip file with the `zip` tool; false when it fails.
bool zipTree(const std::filesystem::path& root, const std::filesystem::path& zipFile);

// Flushes every file system to disk, so one measurement does not pay for the last one's writes.
void syncDisks();

}  // namespace bench

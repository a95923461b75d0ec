/*
 * Test trees are filled from a seeded generator, so equal arguments give the same file contents;
 * zipping and disk syncing are left to shell commands.
 */
#include "bench/common/tree.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace bench {

namespace fs = std::filesystem;

namespace {

void fill(std::string& content, TreeContent kind, std::mt19937_64& random) {
  for (size_t k = 0; k < content.size(); ++k) {
    // Mixed content alternates 64-byte blocks: bytes 0 to 63 are random, 64 to 127 are letters,
    // starting with 'm' because 64 % 26 = 12.
    const bool text = kind == TreeContent::Mixed && (k / 64) % 2 == 1;
    content[k] = text ? char('a' + (k % 26)) : char(random());
  }
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  // A single quote closes the quoted part, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

void makeTree(const fs::path& root, int files, size_t totalBytes, TreeContent content,
              uint64_t seed) {
  std::mt19937_64 random(seed);
  // Division rounds down, so 1000 bytes over 3 files write 333 each, 999 in all.
  std::string bytes(files > 0 ? totalBytes / size_t(files) : 0, '\0');
  for (int i = 0; i < files; ++i) {
    fill(bytes, content, random);
    const fs::path file =
        root / ("dir" + std::to_string(i % 40)) / ("file" + std::to_string(i) + ".bin");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
}

bool zipTree(const fs::path& root, const fs::path& zipFile) {
  // Changing into root first keeps the archived names relative to it; a relative zipFile is
  // therefore resolved against root too.
  const std::string command = "cd " + quoted(root) + " && zip -q -r " + quoted(zipFile) + " .";
  return std::system(command.c_str()) == 0;
}

void syncDisks() {
  [[maybe_unused]] const int status = std::system("sync");
}

}  // namespace bench

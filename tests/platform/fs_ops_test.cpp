#include "platform/fs_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A pattern that shows a lost, repeated or shifted block; larger than any single copy step.
std::string patternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 4096) & 0xff);
  return bytes;
}

std::string copiedThroughWriteRestOf(const fs::path& from, const fs::path& to) {
  auto source = openFile(from.string(), OpenMode::read);
  auto target = openFile(to.string(), OpenMode::truncate);
  EXPECT_TRUE(source && target);
  if (!source || !target) return {};
  EXPECT_TRUE(target->writeRestOf(*source));
  EXPECT_TRUE(target->close());
  return *readFile(to.string());
}

TEST(FileWriteRestOf, CopiesEveryByteWithinAndAcrossFileSystems) {
  const fs::path dir = fs::temp_directory_path() / ("rest-of-" + std::to_string(currentPid()));
  fs::create_directories(dir);
  // The shared-memory file system lies on another device here: the copy cannot stay in the kernel.
  std::vector<fs::path> sourceDirs = {dir};
  if (fs::is_directory("/dev/shm")) sourceDirs.push_back("/dev/shm");
  for (const fs::path& sourceDir : sourceDirs) {
    for (const size_t size : {size_t(0), size_t(1), size_t(5 << 20) + 7}) {
      SCOPED_TRACE(sourceDir.string() + " " + std::to_string(size));
      const fs::path source = sourceDir / ("rest-of-source-" + std::to_string(currentPid()));
      const std::string bytes = patternBytes(size);
      ASSERT_TRUE(writeFileAtomic(source.string(), bytes, 0644));
      EXPECT_EQ(copiedThroughWriteRestOf(source, dir / "target"), bytes);
      fs::remove(source);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform

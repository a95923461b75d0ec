#include "platform/fs_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <algorithm>

#include "platform/env.h"
#include "platform/file_io.h"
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

// A reader that opens what it was told is a file must not wait on a pipe nor read a device to
// its end: only regular files open.
TEST(InputFileOpen, OpensOnlyRegularFilesAndNeverWaits) {
  const fs::path dir = fs::temp_directory_path() / ("input-" + std::to_string(currentPid()));
  fs::create_directories(dir);
  const fs::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_TRUE(writeFileAtomic((dir / "file").string(), "bytes", 0644));
  for (const fs::path& special : {pipe, dir, fs::path("/dev/zero")}) {
    const auto opened = InputFile::open(special.string());
    ASSERT_FALSE(opened) << special;
    EXPECT_NE(opened.error().text().find("not a regular file"), std::string::npos)
        << opened.error().text();
  }
  const auto file = InputFile::open((dir / "file").string());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size().value(), 5u);
  fs::remove_all(dir);
}

TEST(InputFileCreatePrivate, ReadsBackWhatItWroteThroughItsOwnHandle) {
  const fs::path dir = fs::temp_directory_path() / ("private-" + std::to_string(currentPid()));
  fs::create_directories(dir);
  const fs::path path = dir / "copy";
  auto file = InputFile::createPrivate(path.string());
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_FALSE(InputFile::createPrivate(path.string())) << "an existing file was taken over";
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(file->writeAt(0, "checked bytes"));
  fs::remove(path);
  ASSERT_TRUE(writeFileAtomic(path.string(), "other bytes!!", 0600));
  std::string read(13, '\0');
  ASSERT_TRUE(file->readExactAt(0, read.data(), read.size()));
  EXPECT_EQ(read, "checked bytes");
  fs::remove_all(dir);
}

TEST(FreeSpace, IsWhatThisUserMayStillWrite) {
  const std::string dir = fs::temp_directory_path().string();
  const auto free = freeSpace(dir);
  ASSERT_TRUE(free) << free.error().text();
  const auto expected = fs::space(dir).available;
  // Other programs write meanwhile: the two figures agree to within a few megabytes.
  EXPECT_LT(std::max(*free, expected) - std::min(*free, expected), uint64_t(64) << 20);
  EXPECT_FALSE(freeSpace(dir + "/no-such-folder"));
}

}  // namespace
}  // namespace platform

/*
 * Checks flushPaths against real files and folders in a temporary folder that is built anew for
 * each test. The outcome is read in two parts: the status, which carries the error of a failed
 * path, and the count of paths flushed before the first failure. The folder name holds the process
 * id, so test programs running at once don't share it.
 */
#include "platform/disk_flush.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/env.h"
#include "platform/fs_ops.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class DiskFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("flush-" + std::to_string(currentPid()));
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "a.txt") << "a";
    std::ofstream(dir / "sub" / "b.txt") << "b";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(DiskFlush, FlushesFilesAndFolders) {
  // The empty name makes path() give the test folder itself, so files and folders are mixed here.
  // With no failure the prefix equals the number of paths, 4.
  const FlushOutcome out = flushPaths({path("a.txt"), path("sub"), path("sub/b.txt"), path("")});
  EXPECT_TRUE(out.status);
  EXPECT_EQ(out.flushedPrefix, 4u);
  EXPECT_TRUE(flushPaths({}).status);
}

TEST_F(DiskFlush, NamesTheFirstPathThatFailsAndTriesTheRest) {
  std::vector<std::string> paths;
  for (int i = 0; i < 100; ++i) paths.push_back(path("a.txt"));
  paths[40] = path("missing-1");
  paths[70] = path("missing-2");
  const FlushOutcome out = flushPaths(paths);
  ASSERT_FALSE(out.status);
  // Entries 0 to 39 come before the first missing path, so the prefix is 40. The error must name
  // missing-1, although entry 70 is missing too.
  EXPECT_EQ(out.flushedPrefix, 40u);
  EXPECT_TRUE(isNotFound(out.status.error()));
  EXPECT_NE(out.status.error().text().find(path("missing-1")), std::string::npos)
      << out.status.error().text();
}

TEST_F(DiskFlush, WriteOnlyFileIsFlushedToo) {
  // Without read permission an ordinary user can't open the file for reading, so a flush that
  // opened it only that way would fail.
  fs::permissions(dir / "a.txt", fs::perms::owner_write);
  EXPECT_TRUE(flushPaths({path("a.txt")}).status);
}

}  // namespace
}  // namespace platform

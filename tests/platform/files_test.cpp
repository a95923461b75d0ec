#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.h"
#include "tests/support/updater_fixtures.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(WriteFileAtomic, ReplacesWholeFileWithModeAndLeavesNoTemporary) {
  const fs::path dir = fs::temp_directory_path() / ("atomic-" + std::to_string(currentPid()));
  fs::create_directories(dir);
  const std::string target = (dir / "settings.json").string();
  ASSERT_TRUE(writeFileAtomic(target, "old", 0644, ".w-"));
  ASSERT_TRUE(writeFileAtomic(target, "new content", 0600, ".w-"));
  EXPECT_EQ(*readFile(target), "new content");
  if (testsupport::filesKeepUnixModes()) {
    EXPECT_EQ(testsupport::fileMode(target) & 0777, 0600u);
  }
  EXPECT_FALSE(writeFileAtomic((dir / "missing" / "x").string(), "x", 0644, ".w-"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform

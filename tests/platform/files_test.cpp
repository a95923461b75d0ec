/*
 * Checks atomic file replacement and the handling of UTF-8 paths on the real file system. The path
 * tests write through the platform functions and read through the standard library, then the other
 * way round, so that a name converted differently on one side shows up as a missing file or a
 * wrong listing. Text is compared after a round trip through a path object too.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/utf8_path.h"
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
    // The second write's mode counts, not the mode of the file it replaces. The mask keeps the
    // permission bits alone.
    EXPECT_EQ(testsupport::fileMode(target) & 0777, 0600u);
  }
  // A missing parent folder is not created: the write fails.
  EXPECT_FALSE(writeFileAtomic((dir / "missing" / "x").string(), "x", 0644, ".w-"));
  // The single entry is settings.json. A temporary left by either successful write would raise the
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

// Paths are UTF-8 text above the platform: a Chinese name made through it is the name the
// standard library lists, and the one it opens, and back.
TEST(Utf8Paths, ChineseNamesMeanTheSameFileToThePlatformAndTheLibrary) {
  testsupport::UpdaterTempDir temp;
  const std::string folder = base::joinUtf8Path(temp.path(), "安装 目录");
  const std::string nested = base::joinUtf8Path(folder, "数据/子目录");
  ASSERT_TRUE(makeDirectories(nested, 0755));
  ASSERT_TRUE(makeDirectories(nested, 0755)) << "an existing folder is fine";
  const std::string file = base::joinUtf8Path(folder, "更新包.zip");
  ASSERT_TRUE(writeFileAtomic(file, "包", 0644));
  EXPECT_FALSE(makeDirectories(file, 0755)) << "a file is no folder";

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(base::utf8ToPath(folder))) {
    names.push_back(base::pathToUtf8(entry.path().filename()));
  }
  // Directory order is not fixed, so the names are sorted. Strings compare by byte: 数 starts with
  // E6 95 and 更 with E6 9B, so the folder comes first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"数据", "更新包.zip"}));
  EXPECT_TRUE(fs::is_directory(base::utf8ToPath(nested)));
  EXPECT_EQ(testsupport::readTextFile(file), "包");
  EXPECT_EQ(*readFile(base::pathToUtf8(base::utf8ToPath(file))), "包");
  EXPECT_EQ(testsupport::listTree(folder),
            (std::vector<std::string>{"数据", "数据/子目录", "更新包.zip"}));
}

TEST(Utf8Paths, TextRoundTripsAndJoins) {
  for (const std::string text : {"plain", "安装目录/更新包 2.0.zip", "a/b/c", "日本語-한국어-ü"}) {
    // The generic form separates with "/" on every platform, so the text can be compared
    // unchanged.
    EXPECT_EQ(base::pathToGenericUtf8(base::utf8ToPath(text)), text);
  }
  EXPECT_EQ(base::pathToGenericUtf8(base::utf8ToPath(base::joinUtf8Path("根", "子"))), "根/子");
  EXPECT_EQ(base::pathToUtf8(base::utf8ToPath("目录/文件.txt").filename()), "文件.txt");
}

}  // namespace
}  // namespace platform

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/file_names.h"
#include "updater/package/entry_names.h"

namespace updater {
namespace {

TEST(EntryNames, ResolveLikeTheFileSystemAndRefuseWhatClimbsOut) {
  const struct {
    std::string name;
    std::optional<std::string> resolved;
  } cases[] = {
      {"data/user.db", "data/user.db"},
      {"./data/user.db", "data/user.db"},
      {"x/../data/user.db", "data/user.db"},
      {"x\\..\\data\\user.db", "data/user.db"},
      {".update-keys\\k.pem", ".update-keys/k.pem"},
      {"a//b/./c/", "a/b/c"},
      {"..data/file", "..data/file"},
      {"a/..", ""},
      {"./", ""},
      {"", ""},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"..\\x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\x", std::nullopt},
      {"C:/x", std::nullopt},
      {"c:x", std::nullopt},
      {"]:x\\.././\\\\\\./a:t", std::nullopt},
      {"x/../C:/y", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveEntryName(c.name), c.resolved) << "name " << c.name;
  }
}

TEST(EntryNames, RulePathsDropLeadingSlashesAndNameNothingOutside) {
  const struct {
    std::string rule, path;
  } cases[] = {
      {"data/", "data"},    {"data\\", "data"},
      {"/data/", "data"},   {" /x/../data ", "data"},
      {"\\\\data", "data"}, {"/", ""},
      {"..", ""},           {"../data", ""},
      {"a/b\\c", "a/b/c"},  {"tools/adb/", "tools/adb"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveRulePath(c.rule), c.path) << "rule " << c.rule;
}

TEST(EntryNames, KeysFollowThePlatformsNameRules) {
  const bool folds = platform::fileNameKey("A") == "a";
  EXPECT_EQ(isUnderTopLevel(".UPDATE-KEYS/k.pem", ".update-keys"), folds);
  EXPECT_EQ(isUnderTopLevel(".update-keys./k.pem", ".update-keys"), folds);
  EXPECT_TRUE(isUnderTopLevel(".update-keys/k.pem", ".update-keys"));
  EXPECT_TRUE(isUnderTopLevel(".update-keys", ".update-keys"));
  EXPECT_FALSE(isUnderTopLevel(".update-keysx/k.pem", ".update-keys"));
  EXPECT_EQ(entryNameKey("Data/User.DB"), folds ? "data/user.db" : "Data/User.DB");
}

}  // namespace
}  // namespace updater

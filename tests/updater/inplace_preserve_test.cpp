/*
 * Checks how preserve rules are cleaned up, completed for the executable being updated and matched
 * against paths. The set from normalizePreserve is what isPreservedPath and holdsPreservedPath
 * take, while the other functions work on lists in their original spelling. Two case rules apply:
 * list entries are compared without regard to case on every system, but a path matches a rule in
 * other letter case only where file names ignore case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_names.h"
#include "updater/inplace/preserve.h"

namespace updater::inplace {
namespace {

using List = std::vector<std::string>;

TEST(InPlacePreserve, KeysIgnoreSlashesBlanksAndCase) {
  const struct {
    std::string path, key;
  } cases[] = {
      {"Tools\\", "tools"},
      {"/tools/", "tools"},
      {"TOOLS", "tools"},
      {" data\\adb\\ ", "data/adb"},
      {"/", ""},
      {"", ""},
      {"  ", ""},
      {"a//b/", "a//b"},
  };
  for (const auto& c : cases) EXPECT_EQ(manifestPathKey(c.path), c.key) << "path " << c.path;
}

TEST(InPlacePreserve, NormalizeGivesBothFormsWithForwardSlashes) {
  EXPECT_EQ(normalizePreserve({"mysql"}), (std::set<std::string>{"mysql", "mysql/"}));
  EXPECT_EQ(normalizePreserve({"mysql/", " ", ""}), (std::set<std::string>{"mysql", "mysql/"}));
  EXPECT_EQ(normalizePreserve({" data\\ "}), (std::set<std::string>{"data", "data/"}));
  EXPECT_EQ(normalizePreserve({"tools/adb/"}), (std::set<std::string>{"tools/adb", "tools/adb/"}));
  // Three spellings of one folder collapse into a single pair, with "x/.." cancelled out.
  EXPECT_EQ(normalizePreserve({"/data/", "x/../data", "./data\\"}),
            (std::set<std::string>{"data", "data/"}));
}

// Whether this system's file names ignore letter case (Windows).
bool namesFoldCase() {
  return platform::fileNameKey("A") == "a";
}

TEST(InPlacePreserve, PreservedPathsAreMembersOrLieUnderMemberFolders) {
  // A match must end at a separator and start at the root: "mysql/" covers neither "mysqlx" nor
  // "web/mysql". Keeping "tools/adb/" does not keep "tools" itself.
  const auto set = normalizePreserve({"mysql/", "data\\", "tools/adb/", "app.ini"});
  const struct {
    std::string path;
    bool preserved;
  } cases[] = {
      {"mysql", true},         {"mysql/db/x.ibd", true},   {"mysql\\db", true},
      {"mysqlx", false},       {"MySQL", namesFoldCase()}, {"data", true},
      {"data/user.txt", true}, {"tools", false},           {"tools/adb", true},
      {"tools/adb/adb", true}, {"tools/adbx", false},      {"tools/helper", false},
      {"app.ini", true},       {"app.ini.bak", false},     {"web/mysql", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPreservedPath(c.path, set), c.preserved) << "path " << c.path;
  }
}

TEST(InPlacePreserve, FoldersHoldingPreservedPathsAreRecognised) {
  const auto set = normalizePreserve({"tools/adb/", "data/adb/", "mysql/"});
  EXPECT_TRUE(holdsPreservedPath("tools", set));
  EXPECT_TRUE(holdsPreservedPath("data", set));
  EXPECT_FALSE(holdsPreservedPath("tools/adb", set));  // preserved itself
  EXPECT_FALSE(holdsPreservedPath("mysql", set));
  EXPECT_FALSE(holdsPreservedPath("tool", set));
  EXPECT_FALSE(holdsPreservedPath("web", set));
}

TEST(InPlacePreserve, StopAndEnsureCompareByKey) {
  EXPECT_EQ(preserveAfterStop({"Tools/", "web/"}, {"tools/"}), (List{"web/"}));
  // Removal takes whole keys, so stopping "tools/" drops "\\tools" but leaves the deeper
  // "tools/adb/".
  EXPECT_EQ(preserveAfterStop({"\\tools", "tools/adb/"}, {"tools/"}), (List{"tools/adb/"}));
  // "mysql/" is already present as "mysql", and "/" has an empty key, so only "data/adb/" is
  // added.
  EXPECT_EQ(ensurePreservePaths({"mysql"}, {"mysql/", "/", "data/adb/"}),
            (List{"mysql", "data/adb/"}));
  // Additions are also checked against each other; the first spelling wins.
  EXPECT_EQ(ensurePreservePaths({}, {"a/", "A\\", "b"}), (List{"a/", "b"}));
}

TEST(InPlacePreserve, UpdateListForTheManagedExecutables) {
  // Order matters: manifest entries that remain come first, then the additions. For zembrick.exe
  // "tools/" is dropped and "tools/adb/" added, while brannock.exe keeps "tools/". Entries already
  // listed, such as "mysql", are not repeated.
  const struct {
    std::string exe;
    List manifest, expected;
  } cases[] = {
      {"zembrick.exe",
       {"tools/", "Data\\"},
       {"Data\\", "tools/adb/", "data/adb/", "mysql/", ".update-keys/"}},
      {"ZembRick.EXE", {"TOOLS"}, {"tools/adb/", "data/adb/", "mysql/", ".update-keys/"}},
      {"zembrick.exe", {"mysql", "data/adb"}, {"mysql", "data/adb", "tools/adb/", ".update-keys/"}},
      {"brannock.exe", {"tools/"}, {"tools/", "mysql/", ".update-keys/"}},
      {"brannock", {}, {"mysql/", ".update-keys/"}},
      {"app.exe", {"tools/", "cfg"}, {"tools/", "cfg", ".update-keys/"}},
      {"bin\\zembrick.exe", {}, {"tools/adb/", "data/adb/", "mysql/", ".update-keys/"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updatePreserveList(c.exe, c.manifest), c.expected) << "exe " << c.exe;
  }
}

TEST(InPlacePreserve, BaseNameTakesEitherSeparator) {
  // Backslashes must separate on every system, including those where the standard path class takes
  // them for ordinary characters.
  EXPECT_EQ(baseName("C:\\App\\app.exe"), "app.exe");
  EXPECT_EQ(baseName("/opt/app/App.EXE"), "App.EXE");
  EXPECT_EQ(baseName("app"), "app");
}

}  // namespace
}  // namespace updater::inplace

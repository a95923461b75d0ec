#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "tests/support/updater_fixtures.h"
#include "tests/support/zip_writer.h"
#include "updater/package/extract.h"
#include "updater/package/paths.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testsupport::fileMode;
using testsupport::listTree;
using testsupport::readTextFile;
using testsupport::zipDir;
using testsupport::zipFile;
using testsupport::zipSymlink;
using Entries = std::vector<testsupport::ZipEntrySpec>;

ExtractOptions withClock(const base::Clock& clock) {
  ExtractOptions options;
  options.retry.clock = &clock;
  return options;
}

class Extract : public ::testing::Test {
 protected:
  std::string zip(const Entries& entries) {
    testsupport::writeZip(zipPath, entries);
    return zipPath;
  }
  testsupport::UpdaterTempDir root;
  const std::string zipPath = root / "package.zip";
  const std::string dest = root / "dest";
};

TEST_F(Extract, WritesFilesFoldersAndModes) {
  auto dosMade = zipFile("dos.txt", "dos");
  dosMade.unixMade = false;
  auto zeroMode = zipFile("zero.bin", "z");
  zeroMode.unixMode = 0100000;
  const Entries entries = {
      zipFile("./app/x.dll", "dll"),
      zipDir("data/"),
      zipFile("..data/file", "inside"),
      zipFile("bin/run", "#!/bin/sh\n", 0755),
      zipFile("secret.key", "k", 0600),
      zeroMode,
      dosMade,
      zipSymlink("current", "../elsewhere/target"),
      zipDir("./"),
      zipFile("big.bin", std::string(3 << 20, 'b')),
  };
  ExtractOutcome out = ExtractZip(zip(entries), dest, {});
  ASSERT_TRUE(out) << out.status.error().text();
  EXPECT_EQ(out.filesWritten, 8);
  EXPECT_EQ(listTree(dest),
            (std::vector<std::string>{"..data", "..data/file", "app", "app/x.dll", "big.bin", "bin",
                                      "bin/run", "current", "data", "dos.txt", "secret.key",
                                      "zero.bin"}));
  EXPECT_EQ(readTextFile(dest + "/app/x.dll"), "dll");
  EXPECT_EQ(readTextFile(dest + "/..data/file"), "inside");
  EXPECT_EQ(readTextFile(dest + "/big.bin").size(), size_t(3 << 20));
  if (testsupport::filesKeepUnixModes()) {
    EXPECT_EQ(fileMode(dest + "/bin/run"), 0755u);
    EXPECT_EQ(fileMode(dest + "/secret.key"), 0600u);
    EXPECT_EQ(fileMode(dest + "/zero.bin"), 0644u);
    EXPECT_EQ(fileMode(dest + "/dos.txt"), 0644u);
  }
  // A link entry becomes a plain file holding the link's text; it cannot point anywhere.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest + "/current")));
  EXPECT_EQ(readTextFile(dest + "/current"), "../elsewhere/target");
}

TEST_F(Extract, OverwritesExistingFilesAndReadsCompressedPackages) {
  if (!testsupport::filesKeepUnixModes()) {
    GTEST_SKIP() << "the package is made by the build machine's zip tool and keeps a Unix mode";
  }
  const std::string src = root / "src";
  testsupport::writeTextFile(src + "/app/main.js", std::string(200000, 'x') + "end");
  testsupport::writeTextFile(src + "/readme.txt", "new readme");
  fs::permissions(src + "/readme.txt", fs::perms(0640));
  const std::string command = "cd '" + src + "' && zip -q -r -9 '" + zipPath + "' app readme.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  testsupport::writeTextFile(dest + "/readme.txt", "old readme that is longer than the new one");
  testsupport::writeTextFile(dest + "/keep.txt", "not in the package");

  ExtractOutcome out = ExtractZip(zipPath, dest, {});
  ASSERT_TRUE(out) << out.status.error().text();
  EXPECT_EQ(out.filesWritten, 2);
  EXPECT_EQ(readTextFile(dest + "/app/main.js"), std::string(200000, 'x') + "end");
  EXPECT_EQ(readTextFile(dest + "/readme.txt"), "new readme");
  EXPECT_EQ(fileMode(dest + "/readme.txt"), 0640u);
  EXPECT_EQ(readTextFile(dest + "/keep.txt"), "not in the package");
}

TEST_F(Extract, SkipsPreservedPaths) {
  struct Case {
    const char* label;
    std::vector<std::string> preserve;
    std::vector<std::string> written;
    std::vector<std::string> skipped;
  };
  const Case cases[] = {
      {"folder with and without slash",
       {"config", "logs/"},
       {"configs/a.json", "logsx", "app/logs/x"},
       {"config", "logs/today.log", "./logs/y.log"}},
      {"folder entries", {"config"}, {"configs/a.json"}, {"config/", "config/a.json"}},
      {"blanks around a name",
       {"  config \t"},
       {"configs/a.json"},
       {"config/a.json", "config/b/c"}},
      {"nested folder", {"data/db/"}, {"data/dbx", "data/x"}, {"data/db/x.db"}},
      {"backslash reads as a separator",
       {"data\\db"},
       {"data/dbx"},
       {"data/db/x.db", "data\\db/y.db", "data\\db\\z.db"}},
      {"leading slash and dots in the rule", {"/x/../data/"}, {"datax"}, {"data/a", "data/b/c"}},
      {"dots in the entry",
       {"data/"},
       {"x/data/a"},
       {"x/../data/a", "./x/./../data/b", "data/./c", "x\\..\\data\\d"}},
      {"empty entries", {"", "   "}, {"a", "b/c"}, {}},
      {"single file", {"data/dbx"}, {"data/db/x"}, {"data/dbx"}},
  };
  for (const Case& c : cases) {
    testsupport::UpdaterTempDir out;
    Entries entries;
    for (const std::string& name : c.written) entries.push_back(zipFile(name, name));
    for (const std::string& name : c.skipped) {
      entries.push_back(name.ends_with('/') ? zipDir(name) : zipFile(name, name));
    }
    ExtractOutcome r = ExtractZip(zip(entries), out.path(), c.preserve);
    ASSERT_TRUE(r) << c.label << ": " << r.status.error().text();
    EXPECT_EQ(r.filesWritten, int(c.written.size())) << c.label;
    std::vector<std::string> files;
    for (const std::string& path : listTree(out.path())) {
      if (fs::is_regular_file(out / path)) files.push_back(path);
    }
    std::vector<std::string> want = c.written;
    std::ranges::sort(want);
    EXPECT_EQ(files, want) << c.label;
  }
}

TEST_F(Extract, PreservedEntriesLeaveExistingFilesAlone) {
  testsupport::writeTextFile(dest + "/config/a.json", "user settings");
  ExtractOutcome out = ExtractZip(
      zip({zipFile("config/a.json", "defaults"), zipFile("app.bin", "a")}), dest, {"config"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out.filesWritten, 1);
  EXPECT_EQ(readTextFile(dest + "/config/a.json"), "user settings");
}

TEST(NormalizePreserve, AddsBothFolderForms) {
  EXPECT_EQ(normalizePreserve({" logs/ ", "config", "", "a\\b", "/", "../up", "/x/../"}),
            (std::set<std::string>{"a/b", "a/b/", "config", "config/", "logs", "logs/"}));
  const auto set = normalizePreserve({"logs"});
  EXPECT_TRUE(isPreserved("./logs/x", set));
  EXPECT_TRUE(isPreserved("logs", set));
  EXPECT_FALSE(isPreserved("logsx", set));
  EXPECT_TRUE(isPreserved("././logs/x", set));
  EXPECT_TRUE(isPreserved("a/../logs/x", set));
  EXPECT_FALSE(isPreserved("../logs/x", set)) << "outside: refused by extraction, not skipped";
}

// Hostile packages: each stops with a clear error, and nothing lands outside the destination.
TEST_F(Extract, RefusesHostilePackages) {
  auto badCrc = zipFile("lib.dll", "the real content");
  badCrc.crc = 0xdeadbeef;
  auto oversized = zipFile("huge.bin", "tiny");
  oversized.declaredSize = 0x7ffffff0;
  const std::string outside = root / "outside";
  struct Case {
    const char* label;
    Entries entries;
    std::string wantText;  // exact; or a prefix when it ends with "*"
    int wantWritten;
  };
  const std::vector<Case> cases = {
      {"parent folder",
       {zipFile("ok.txt", "1"), zipFile("../evil.dll", "x")},
       "非法的 zip 路径: ../evil.dll",
       1},
      {"through a folder", {zipFile("a/../../b", "x")}, "非法的 zip 路径: a/../../b", 0},
      {"dot slash then parent", {zipFile("./../x", "x")}, "非法的 zip 路径: ./../x", 0},
      {"absolute", {zipFile(outside + "/evil", "x")}, "非法的 zip 路径: " + outside + "/evil", 0},
      {"folder outside", {zipDir("../outside/")}, "非法的 zip 路径: ../outside/", 0},
      {"a file in the destination's own place", {zipFile("a/..", "x")}, "非法的 zip 路径: a/..", 0},
      {"backslashes climbing out",
       {zipFile("a\\..\\..\\b", "x")},
       "非法的 zip 路径: a\\..\\..\\b",
       0},
      {"leading backslash", {zipFile("\\evil", "x")}, "非法的 zip 路径: \\evil", 0},
      {"drive", {zipFile("C:/evil", "x")}, "非法的 zip 路径: C:/evil", 0},
      {"link then write through it",
       {zipSymlink("link", "../outside"), zipFile("link/evil", "x")},
       "mkdir *",
       1},
      {"duplicate name",
       {zipFile("a.txt", "1"), zipFile("a.txt", "2")},
       "zip 内存在重复文件: a.txt",
       1},
      {"duplicate after cleaning",
       {zipFile("a/b.txt", "1"), zipFile("./a//b.txt", "2")},
       "zip 内存在重复文件: ./a//b.txt",
       1},
      {"damaged checksum", {zipFile("ok.txt", "1"), badCrc}, "CRC error", 1},
      {"sizes beyond the data", {oversized}, "*", 0},
  };
  for (const Case& c : cases) {
    fs::remove_all(dest);
    fs::create_directories(dest);
    fs::create_directories(outside);
    ExtractOutcome out = ExtractZip(zip(c.entries), dest, {});
    ASSERT_FALSE(out) << c.label;
    const std::string text = out.status.error().text();
    if (c.wantText.ends_with('*')) {
      EXPECT_TRUE(text.starts_with(c.wantText.substr(0, c.wantText.size() - 1)))
          << c.label << ": " << text;
    } else {
      EXPECT_EQ(text, c.wantText) << c.label;
    }
    EXPECT_EQ(out.filesWritten, c.wantWritten) << c.label << ": " << text;
    EXPECT_TRUE(fs::is_empty(outside)) << c.label;
    EXPECT_EQ(listTree(root.path()).size(), listTree(dest).size() + 3)  // zip, dest, outside
        << c.label;
    // The entry that failed is not left half-written.
    EXPECT_FALSE(fs::exists(dest + "/lib.dll")) << c.label;
    EXPECT_FALSE(fs::exists(dest + "/huge.bin")) << c.label;
  }
}

TEST_F(Extract, RefusesDamagedArchives) {
  const std::string good =
      testsupport::buildZip({zipFile("a.txt", std::string(5000, 'a')), zipFile("b.txt", "b")});
  struct Case {
    const char* label;
    std::string bytes;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"end record cut", good.substr(0, good.size() - 4)},
      {"empty file", ""},
      {"not a zip", "just some text that is long enough to look like something"},
  };
  for (const Case& c : cases) {
    testsupport::writeTextFile(zipPath, c.bytes);
    ExtractOutcome out = ExtractZip(zipPath, dest, {});
    ASSERT_FALSE(out) << c.label;
    EXPECT_TRUE(out.status.error().text().starts_with("打开 zip 失败: "))
        << c.label << ": " << out.status.error().text();
    EXPECT_EQ(out.filesWritten, 0);
    EXPECT_FALSE(fs::exists(dest)) << c.label;
  }
}

void closePipes(const testsupport::UpdaterChild& child) {
  testsupport::closePipe(child.fromChild);
  testsupport::closePipe(child.toChild);
}

TEST_F(Extract, RetriesFilesInUseFortyTimes) {
  const auto busy = testsupport::holdFileBusy(dest + "/tool");
  testsupport::UpdaterFakeClock clock;
  ExtractOutcome out = ExtractZip(zip({zipFile("first.txt", "1"), zipFile("tool", "new tool")}),
                                  dest, {}, withClock(clock));
  testsupport::killUpdaterChild(busy.pid);
  testsupport::waitChild(busy.pid);
  closePipes(busy);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.status.error().hasCode(testsupport::kFileBusyCode)) << out.status.error().text();
  EXPECT_EQ(out.filesWritten, 1);
  EXPECT_EQ(clock.sleeps.size(), 39u);
  for (auto pause : clock.sleeps) EXPECT_EQ(pause, std::chrono::milliseconds(250));
  EXPECT_NE(readTextFile(dest + "/tool"), "new tool");  // the running program was not touched
}

TEST_F(Extract, WritesFileOnceItsHolderLetsGo) {
  const auto busy = testsupport::holdFileBusy(dest + "/tool");
  testsupport::UpdaterFakeClock clock;
  clock.onSleep = [&](int sleeps) {
    if (sleeps == 5) {
      testsupport::killUpdaterChild(busy.pid);
      testsupport::waitChild(busy.pid);
      closePipes(busy);
    }
  };
  ExtractOutcome out =
      ExtractZip(zip({zipFile("tool", "new tool", 0755)}), dest, {}, withClock(clock));
  ASSERT_TRUE(out) << out.status.error().text();
  EXPECT_EQ(out.filesWritten, 1);
  EXPECT_EQ(clock.sleeps.size(), 5u);
  EXPECT_EQ(readTextFile(dest + "/tool"), "new tool");
  if (testsupport::filesKeepUnixModes()) {
    EXPECT_EQ(fileMode(dest + "/tool"), 0755u);
  }
}

TEST_F(Extract, ReturnsOtherErrorsAfterOneAttempt) {
  if (!testsupport::filesKeepUnixModes()) {
    GTEST_SKIP() << "Windows has no device that fails every write, as /dev/full does";
  }
  // A full disk: the target leads to the device that fails every write with "no space".
  fs::create_directories(dest);
  fs::create_symlink("/dev/full", dest + "/data.bin");
  testsupport::UpdaterFakeClock clock;
  ExtractOutcome out =
      ExtractZip(zip({zipFile("data.bin", "payload")}), dest, {}, withClock(clock));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.status.error().hasCode(ENOSPC)) << out.status.error().text();
  EXPECT_EQ(out.filesWritten, 0);
  EXPECT_TRUE(clock.sleeps.empty());

  // A folder where a file should go.
  fs::create_directories(dest + "/app.bin");
  out = ExtractZip(zip({zipFile("app.bin", "x")}), dest, {}, withClock(clock));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.status.error().hasCode(EISDIR)) << out.status.error().text();
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_TRUE(fs::is_directory(dest + "/app.bin"));
}

TEST(IsSubPath, JudgesThePathsText) {
  struct Case {
    std::string base;
    std::string target;
    bool want;
  };
  const std::string cwd = fs::current_path().string();
  const Case cases[] = {
      {"/srv/app", "/srv/app", true},
      {"/srv/app", "/srv/app/", true},
      {"/srv/app", "/srv/app/a/b", true},
      {"/srv/app", "/srv/app/..data/x", true},
      {"/srv/app", "/srv/app/a/../b", true},
      {"/srv/app", "/srv/app/..", false},
      {"/srv/app", "/srv/app/../app2/x", false},
      {"/srv/app", "/srv/application", false},
      {"/srv/app", "/srv", false},
      {"/srv/app/", "/srv/app/x", true},
      {"app", cwd + "/app/x", true},
      {"app", "app/../x", false},
      {".", "x", true},
      {".", "..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSubPath(c.base, c.target), c.want) << c.base << " vs " << c.target;
  }
}

}  // namespace
}  // namespace updater

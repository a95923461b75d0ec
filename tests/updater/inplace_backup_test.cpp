/*
 * Checks copying an installation into a sibling folder, cleaning it and restoring it, on real
 * files in a temporary folder. The fixture builds an installation with programs, read-only items,
 * links, data and bookkeeping entries; tests snapshot the tree, call backupInstall, cleanDir or
 * restoreBackup, and compare. Bookkeeping entries stay out of a backup and survive cleaning and
 * restoring. Preserved paths do go into a backup, but a restore leaves them in their current
 * state. Tests that need permission errors hand the tree to an unprivileged user and do the work
 * as that user.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/updater/inplace_tree.h"
#include "updater/inplace/backup.h"
#include "updater/inplace/preserve.h"
#include "updater/inplace/restore.h"

namespace updater::inplace {
namespace {

namespace fs = std::filesystem;
using namespace inplace_test;

// The failures provoked here are permanent, so retrying cannot help; three attempts 1 ms apart
// keep those tests quick.
const RetryPolicy kQuickRetry{.attempts = 3, .pause = std::chrono::milliseconds(1)};

// An installation in <temp>/App with program files, preserved data and bookkeeping files.
class InPlaceBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(app / "app", "#!old program", 0755);
    writeFile(app / "web/index.html", "old page");
    writeFile(app / "web/readonly/r.txt", "kept mode", 0444);
    // The folder is made read-only after its file is written, since nothing can be created in it
    // afterwards without special rights.
    fs::permissions(app / "web/readonly", fs::perms(0555));
    writeFile(app / "mysql/db/t.ibd", "old rows", 0600);
    // tools and data each hold an adb folder beside ordinary files, so a restore that preserves
    // only the adb folders has to go inside and treat neighbours differently.
    writeFile(app / "tools/adb/adb", "old adb", 0755);
    writeFile(app / "tools/helper.sh", "old helper", 0755);
    writeFile(app / "data/adb/keys", "old keys", 0600);
    writeFile(app / "data/user.txt", "old user data");
    // Links where tests can make them (not on Windows: see makeSymlink).
    (void)testsupport::makeSymlink("web/index.html", (app / "index-link").string());
    (void)testsupport::makeSymlink("/nonexistent/target", (app / "dangling").string());
    // Bookkeeping and leftovers that never go into a backup.
    writeFile(app / "logs/updater.log", "log");
    // The name does not begin with App, so it shows that backups are recognised by .backup_ within
    // the name and not by the installation's own name.
    writeFile(app / "old.backup_1/x", "older backup");
    writeFile(app / ".updater.lock", "lock");
    writeFile(app / "update-result.json", "{}");
    writeFile(app / ".update-confirmed", "{}");
    writeFile(app / ".installer-maintenance", "marker");
  }
  void TearDown() override {
    // Read-only folders would stop the temporary folder's own removal when not root.
    std::error_code ignored;
    // The error is ignored because a test that cleaned the installation may already have removed
    // this folder.
    fs::permissions(app / "web/readonly", fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path().filename().string().find(".backup_") != std::string::npos) {
        (void)removeOwnTreeForTest(entry.path());
      }
    }
  }
  // A backup copies the read-only modes too, so its folders are opened to their owner before
  // removal. Links are passed over, because changing permissions through one would alter its
  // target.
  static bool removeOwnTreeForTest(const fs::path& path) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    return fs::remove_all(path, ec) > 0;
  }
  // Only the first component decides: logs/updater.log is judged as logs. Without a slash, find
  // returns npos and the whole name is used.
  static bool isBookkeeping(const std::string& rel) {
    const std::string first = rel.substr(0, rel.find('/'));
    return isBookkeepingName(first);
  }

  testing_support::TempDir temp;
  // The members below depend on this order of declaration, since root is computed from temp and
  // app from root. Resolving links in the temporary path lets the tests compare it as text with
  // the path backupInstall returns.
  fs::path root = fs::canonical(temp.path());
  fs::path app = root / "App";
  updateLogger log{platform::File(), false};
};

TEST_F(InPlaceBackup, CopiesEverythingButBookkeepingIntoASibling) {
  const Snapshot before = snapshot(app, isBookkeeping);
  // The argument ends in App/./, yet the backup must be named after App and lie beside it, not
  // inside it or under a name made from the dot.
  const auto backup = backupInstall((app / ".").string() + "/", log, kQuickRetry);
  ASSERT_TRUE(backup) << backup.error().text();
  const std::string prefix = app.string() + ".backup_";
  ASSERT_TRUE(backup->starts_with(prefix)) << *backup;
  const std::string stamp = backup->substr(prefix.size());
  // The stamp is eight digits, an underscore at index 8 and six digits, 15 characters in all, as
  // in 20240305_070809. The cast below is needed because isdigit is undefined for negative char
  // values.
  EXPECT_EQ(stamp.size(), 15u) << stamp;
  for (size_t i = 0; i < stamp.size(); ++i) {
    EXPECT_TRUE(i == 8 ? stamp[i] == '_' : std::isdigit(static_cast<unsigned char>(stamp[i])))
        << stamp;
  }
  // The backup's snapshot is taken without the filter, so any bookkeeping entry copied by mistake
  // would show up as a difference.
  EXPECT_TRUE(sameTree(before, snapshot(*backup)));
  // The installation itself is untouched.
  EXPECT_TRUE(sameTree(before, snapshot(app, isBookkeeping)));
  EXPECT_EQ(readFile(app / "logs/updater.log"), "log");
}

TEST_F(InPlaceBackup, SkipsOnlyByTheFirstComponent) {
  // The cases fix the edges of the rule: either slash ends the first component, text after a
  // backup name does not save it from being skipped, and letter case counts, so Logs is copied
  // while logs is not.
  const std::string backupDir = "/x/App.backup_20240305_070809";
  const struct {
    std::string path;
    bool skip;
  } cases[] = {
      {"logs", true},
      {"logs/updater.log", true},
      {"logs\\updater.log", true},
      {"web/logs", false},
      {"App.backup_20240305_070809", true},
      {"App.backup_20240305_070809-extra", true},
      {"old.backup_1/x", true},
      {".updater.lock", true},
      {".installer-maintenance", true},
      {"update-result.json", true},
      {".update-confirmed", true},
      {"Logs", false},
      {"web/update-result.json", false},
      {"app", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldSkipForBackup(c.path, backupDir), c.skip) << "path " << c.path;
  }
}

TEST_F(InPlaceBackup, PassesOverSocketsAndPipes) {
  if (!testsupport::PipeAndSocket::supported()) {
    GTEST_SKIP() << "no pipes or sockets in this file system (Windows keeps named pipes apart)";
  }
  const testsupport::PipeAndSocket special((app / "web/pipe").string(),
                                           (app / "mysql/mysql.sock").string());
  ASSERT_TRUE(special.made());

  const auto backup = backupInstall(app.string(), log, kQuickRetry);
  ASSERT_TRUE(backup) << backup.error().text();
  // symlink_status looks at the entry itself, so even a link left under this name would count as
  // present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(*backup) / "web/pipe")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(*backup) / "mysql/mysql.sock")));
  // Passing over the socket must not drop the rest of its folder.
  EXPECT_EQ(readFile(fs::path(*backup) / "mysql/db/t.ibd"), "old rows");
}

TEST_F(InPlaceBackup, AFailedBackupRemovesItselfAndChangesNothing) {
  if (!testsupport::modesLockOutTheirOwner()) {
    GTEST_SKIP() << "needs a file its owner cannot read: Windows has no Unix modes to deny it";
  }
  // Mode 0000 makes the copy fail on this one file. The tree then changes owner so that the
  // unprivileged user can otherwise work in it and create the backup folder; root would read the
  // file regardless.
  writeFile(app / "web/secret.key", "unreadable", 0000);
  giveToNobody(root.string());
  const Snapshot before = snapshot(app);
  const int code = runUnprivileged([&] {
    updateLogger quiet{platform::File(), false};
    const auto backup = backupInstall(app.string(), quiet, kQuickRetry);
    // The result travels back as a number: 1 means the backup wrongly succeeded, 2 that the error
    // text has another beginning. rfind from position 0 is a prefix test.
    if (backup) return 1;
    if (backup.error().text().rfind("备份过程出错: ", 0) != 0) return 2;
    return 0;
  });
  EXPECT_EQ(code, 0);
  for (const auto& entry : fs::directory_iterator(root)) {
    EXPECT_EQ(entry.path().filename().string().find(".backup_"), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(sameTree(before, snapshot(app)));
}

TEST_F(InPlaceBackup, RestoreBringsTheBackupBackAroundPreservedPaths) {
  const Snapshot before = snapshot(app, isBookkeeping);
  const auto backup = backupInstall(app.string(), log, kQuickRetry);
  ASSERT_TRUE(backup) << backup.error().text();

  // What an update leaves: changed and new program files, data changed by nobody but the
  // preserved paths' owners, new files inside preserved folders.
  writeFile(app / "app", "#!new program", 0755);
  writeFile(app / "web/index.html", "new page");
  writeFile(app / "web/new.js", "new script");
  // The changed mode checks that a restore brings back the permissions of folders as well as file
  // contents.
  fs::permissions(app / "web/readonly", fs::perms(0755));
  writeFile(app / "newdir/a/b.txt", "new");
  writeFile(app / "tools/helper.sh", "new helper", 0700);
  writeFile(app / "tools/new-tool", "new tool");
  writeFile(app / "tools/adb/adb", "adb changed while running", 0755);
  writeFile(app / "tools/adb/adb-new", "adb addition");
  writeFile(app / "data/adb/keys2", "second key");
  writeFile(app / "data/user.txt", "new user data");
  writeFile(app / "mysql/db/t.ibd", "rows written after the backup", 0600);
  // remove returns true only if the link was there, so where links could not be made nothing is
  // put in its place.
  if (fs::remove(app / "index-link")) {
    (void)testsupport::makeSymlink("somewhere/else", (app / "index-link").string());
  }
  // Two snapshots serve as references: this one for the preserved paths, which must keep what was
  // written after the backup, and before for everything else.
  const Snapshot preservedNow = snapshot(app);

  ASSERT_TRUE(restoreBackup(*backup, app.string(), {"mysql/", "tools/adb/", "data/adb/"}, log,
                            kQuickRetry));

  const Snapshot after = snapshot(app, isBookkeeping);
  for (const std::string prefix : {"mysql/", "tools/adb/", "data/adb/"}) {
    EXPECT_TRUE(sameTree(subtree(preservedNow, prefix), subtree(after, prefix))) << prefix;
  }
  // The prefixes end in a slash, so the entries for the folders themselves, such as tools/adb,
  // stay in the comparison. Added files outside the prefixes, such as tools/new-tool and
  // newdir/a/b.txt, must be gone for the two sides to match.
  auto outsidePreserved = [](const Snapshot& s) {
    Snapshot out;
    for (const auto& [path, item] : s) {
      if (!path.starts_with("mysql/") && !path.starts_with("tools/adb/") &&
          !path.starts_with("data/adb/")) {
        out[path] = item;
      }
    }
    return out;
  };
  EXPECT_TRUE(sameTree(outsidePreserved(before), outsidePreserved(after)));
  // Bookkeeping stays as it was.
  EXPECT_EQ(readFile(app / "logs/updater.log"), "log");
  EXPECT_EQ(readFile(app / "old.backup_1/x"), "older backup");
  EXPECT_EQ(readFile(app / ".updater.lock"), "lock");
  EXPECT_EQ(readFile(app / "update-result.json"), "{}");
  // The backup itself is not consumed.
  EXPECT_EQ(readFile(fs::path(*backup) / "web/index.html"), "old page");
}

TEST_F(InPlaceBackup, BackslashEntriesProtectTopLevelFolders) {
  const auto backup = backupInstall(app.string(), log, kQuickRetry);
  ASSERT_TRUE(backup) << backup.error().text();
  writeFile(app / "data/user.txt", "changed");
  writeFile(app / "data/extra", "added");
  // If the backslash entry were not understood as the folder data, user.txt would return to its
  // backed-up text and extra would be deleted.
  ASSERT_TRUE(restoreBackup(*backup, app.string(), {"data\\"}, log, kQuickRetry));
  EXPECT_EQ(readFile(app / "data/user.txt"), "changed");
  EXPECT_EQ(readFile(app / "data/extra"), "added");
}

TEST_F(InPlaceBackup, CleanKeepsBookkeepingAndPreservedEntries) {
  // One entry has no trailing slash and the other does; both must protect their folder.
  const auto set = normalizePreserve({"mysql", "tools/adb/"});
  ASSERT_TRUE(cleanDir(app.string(), set, log, kQuickRetry));
  std::vector<std::string> left;
  for (const auto& [path, item] : snapshot(app)) left.push_back(path);
  // tools remains only as the parent of tools/adb, without helper.sh. data/adb is gone because
  // this set does not name it: protection comes from the set passed in, not from a built-in list.
  const std::vector<std::string> expected = {".installer-maintenance",
                                             ".update-confirmed",
                                             ".updater.lock",
                                             "logs",
                                             "logs/updater.log",
                                             "mysql",
                                             "mysql/db",
                                             "mysql/db/t.ibd",
                                             "old.backup_1",
                                             "old.backup_1/x",
                                             "tools",
                                             "tools/adb",
                                             "tools/adb/adb",
                                             "update-result.json"};
  EXPECT_EQ(left, expected);
}

TEST_F(InPlaceBackup, CleanGoesOnPastAFailedRemovalAndReportsTheFirst) {
  if (!testsupport::modesLockOutTheirOwner()) {
    GTEST_SKIP() << "needs a folder its owner cannot change: a read-only folder on Windows still "
                    "lets its files go";
  }
  writeFile(app / "a-locked/f", "x");
  writeFile(app / "z-locked/f", "x");
  fs::permissions(app / "a-locked", fs::perms(0555));
  fs::permissions(app / "z-locked", fs::perms(0555));
  giveToNobody(root.string());
  // The log folder lies beside the installation, out of reach of the cleaning. It is created after
  // the tree was handed over, so it needs its own change of owner.
  const std::string logDir = (root / "logs").string();
  fs::create_directories(logDir);
  giveToNobody(logDir);
  const int code = runUnprivileged([&] {
    auto fileLog = newLoggerAt(logDir, false);
    const auto cleaned = cleanDir(app.string(), {}, *fileLog, kQuickRetry);
    // The log is closed before its file is read back below, so that both messages are in it.
    fileLog->Close();
    if (cleaned) return 1;
    return cleaned.error().text().find("a-locked") != std::string::npos ? 0 : 2;
  });
  // TearDown reopens only web/readonly, so these folders are unlocked here, before any check, to
  // let the temporary folder be removed.
  fs::permissions(app / "a-locked", fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(app / "z-locked", fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(code, 0);
  const std::string text = readFile(fs::path(logDir) / "updater.log");
  EXPECT_NE(text.find("清理 a-locked 失败: "), std::string::npos) << text;
  EXPECT_NE(text.find("清理 z-locked 失败: "), std::string::npos) << text;
  // Everything removable went, in spite of the first failure.
  EXPECT_FALSE(fs::exists(app / "data"));
  EXPECT_FALSE(fs::exists(app / "app"));
}

TEST_F(InPlaceBackup, CleanRemovesALinkToAFolderHoldingPreservedPathsNotItsTarget) {
  writeFile(root / "outside/adb/keep", "outside");
  writeFile(root / "outside/other", "outside too");
  // The real folder has to go first, because the link takes its name.
  fs::remove_all(app / "tools");
  if (!testsupport::makeSymlink((root / "outside").string(), (app / "tools").string(), true)) {
    GTEST_SKIP() << "no links here: MinGW's library neither makes nor reads them";
  }
  // Seen through the link, tools/adb/ exists and is preserved, but the link itself is what stands
  // in the installation. It must be removed as a link, without keeping it for the preserved path
  // or emptying the folder it points to.
  ASSERT_TRUE(cleanDir(app.string(), normalizePreserve({"tools/adb/"}), log, kQuickRetry));
  EXPECT_FALSE(fs::exists(fs::symlink_status(app / "tools")));
  EXPECT_EQ(readFile(root / "outside/other"), "outside too");
}

}  // namespace
}  // namespace updater::inplace

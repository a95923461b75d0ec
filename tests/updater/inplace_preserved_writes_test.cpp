// A package entry whose own name is not preserved can still reach a preserved item on its way: a
// link in the installation, or on Windows a folder's short name. Whatever the update wrote there
// must be put back from the backup when the update fails, rolled back or interrupted and
// repaired. The real updater, real zips, the fixture application.
#include <gtest/gtest.h>

#include "tests/support/short_names.h"
#include "tests/updater/inplace_install.h"

namespace inplace_test {
namespace {

constexpr const char* kUserRows = "the user's rows";

// Stops the update once it has unpacked, kills it and runs the repair command.
void interruptAndRepair(Installation& install) {
  auto updater = install.startUpdater({.env = {{"ORVANE_TEST_INPLACE_PAUSE", "extracted"}}});
  ASSERT_TRUE(updater);
  ASSERT_TRUE(eventually(
      [&] { return install.stderrText().find("updater paused at extracted") != std::string::npos; },
      60s))
      << install.log();
  updater->kill();
  ASSERT_EQ(updater->waitExit(10s), testing_support::kKilledExitStatus);
  install.killEverything();
  ASSERT_EQ(runRecovery(install), 0) << install.log();
}

// Another name of the installation's user-data folder: its short name where the file system
// gives one, else a link to it; empty where neither exists.
std::string otherNameOfUserData(const Installation& install) {
  if (auto shortName = testsupport::shortNameOf(install.app() / "user-data")) return *shortName;
  if (testsupport::makeSymlink("user-data", (install.app() / "ud").string(), true)) return "ud";
  return "";
}

TEST(InPlacePreservedWrites, AFailedUpdatePutsBackWhatItWroteThroughAnotherName) {
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "interrupted, then repaired" : "rolled back");
    Installation install;
    writeFile(install.app() / "user-data/user.db", kUserRows);
    const std::string alias = otherNameOfUserData(install);
    if (alias.empty()) GTEST_SKIP() << "no second name for a folder here";
    const Snapshot before = install.tree();
    auto entries = install.packageEntries({{"status_code", 500}},
                                          {{"preserve", {"tools/", "Data\\", "user-data/"}}});
    entries.push_back(testsupport::zipFile(alias + "/user.db", "package rows"));
    entries.push_back(testsupport::zipFile(alias + "/new.db", "package file"));
    install.writePackage(entries);

    if (interrupted) {
      interruptAndRepair(install);
    } else {
      EXPECT_EQ(install.runUpdater(), 6) << install.lastRunLog();
    }
    EXPECT_EQ(readFile(install.app() / "user-data/user.db"), kUserRows) << install.log();
    EXPECT_TRUE(sameTree(before, install.tree()));
    EXPECT_TRUE(install.backups().empty());
  }
}

}  // namespace
}  // namespace inplace_test

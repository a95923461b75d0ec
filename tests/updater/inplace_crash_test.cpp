// The updater killed outright while it unpacks or rolls back: the backup named in the log must
// be whole, and the one command the recovery notes give brings the old installation back from
// it, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "tests/updater/inplace_install.h"
#include "updater/inplace/journal.h"

namespace inplace_test {
namespace {

constexpr int kBulkFiles = 300;

std::string bulkName(const std::string& folder, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s/f%03d.dat", folder.c_str(), i);
  return name;
}

std::string backupFromLog(const std::string& log) {
  return lineStarting(log, "已备份到 ");
}

// Which programs the fixture started as, for a failure message: a start that came and went
// shows there.
std::string startsOf(const Installation& install) {
  std::string text = "fixture starts (port " + std::to_string(install.port()) + "):\n";
  for (const auto& start : install.starts()) {
    text += start.value("pid", Json()).dump() + " " + start.value("args", Json()).dump() + "\n";
  }
  return text;
}

struct KillPoint {
  std::string name;
  bool failExtraction;  // the package ends in an entry that cannot land: a rollback follows
  std::function<bool(const Installation&)> reached;
  std::chrono::milliseconds delay{0};
};

// Whether the journal still needs its backup: not once it says the installation is whole again.
bool backupNeeded(const Installation& install) {
  const auto journal = updater::inplace::readJournal(install.app().string());
  if (!journal || !*journal) return false;
  const std::string& stage = (*journal)->stage;
  return stage != updater::inplace::kStageRolledBack && stage != updater::inplace::kStageCommitted;
}

class InPlaceCrash : public ::testing::TestWithParam<KillPoint> {};

TEST_P(InPlaceCrash, TheLoggedBackupBringsTheOldInstallationBack) {
  const KillPoint& point = GetParam();
  Installation install;
  for (int i = 0; i < kBulkFiles; ++i) {
    writeFile(install.app() / bulkName("oldbulk", i), std::string(32 * 1024, char('a' + i % 26)));
  }
  if (point.failExtraction) writeFile(install.app() / "zz/blocked/inner", "in the way");
  const Snapshot before = install.tree();
  auto entries = install.packageEntries({{"status_code", 500}});
  for (int i = 0; i < kBulkFiles; ++i) {
    entries.push_back(testsupport::zipFile(bulkName("bulk", i), std::string(32 * 1024, 'n')));
  }
  if (point.failExtraction) entries.push_back(testsupport::zipFile("zz/blocked", "x"));
  install.writePackage(entries);

  auto updater = install.startUpdater();
  ASSERT_TRUE(updater);
  ASSERT_TRUE(eventually([&] { return point.reached(install); }, 60s)) << install.log();
  std::this_thread::sleep_for(point.delay);
  updater->kill();
  ASSERT_EQ(updater->waitExit(10s), testing_support::kKilledExitStatus);
  install.killEverything();

  const std::string backup = backupFromLog(install.log());
  ASSERT_FALSE(backup.empty()) << install.log();
  // A rollback that ended before the kill removed its journal and then (maybe only in part) its
  // backup: the installation itself is whole then. Otherwise the backup must be.
  const bool rolledBackWhole = !backupNeeded(install);
  if (!rolledBackWhole) {
    Snapshot backupTree = snapshot(backup);
    backupTree.erase("fixture-starts.jsonl");
    EXPECT_TRUE(sameTree(before, backupTree)) << "the logged backup is incomplete";
  }

  ASSERT_FALSE(recoveryArguments(install.app().string()).empty())
      << "no updater command in docs/inplace-recovery.md";
  ASSERT_EQ(runRecovery(install), 0) << install.log();
  EXPECT_TRUE(sameTree(before, install.tree()));

  // The next update takes over the lock and marker the killed one left behind.
  fs::remove_all(backup);
  install.writePackage(install.packageEntries({{"status_code", 204}}));
  EXPECT_EQ(install.runUpdater(), 0) << install.lastRunLog() << startsOf(install);
}

bool exists(const Installation& install, const std::string& rel) {
  return fs::exists(fs::symlink_status(install.app() / rel));
}

bool logHas(const Installation& install, const std::string& text) {
  return install.log().find(text) != std::string::npos;
}

INSTANTIATE_TEST_SUITE_P(
    Points, InPlaceCrash,
    ::testing::Values(
        KillPoint{"ExtractionStarted", false,
                  [](const Installation& i) { return exists(i, bulkName("bulk", 5)); }},
        KillPoint{"ExtractionHalfWay", false,
                  [](const Installation& i) { return exists(i, bulkName("bulk", 150)); }},
        KillPoint{"RestoreCleaning", true,
                  [](const Installation& i) { return logHas(i, "，开始回滚"); }},
        KillPoint{"RestoreCopying", true,
                  [](const Installation& i) {
                    return logHas(i, "，开始回滚") && !exists(i, "bulk") &&
                           exists(i, bulkName("oldbulk", 100));
                  }},
        KillPoint{"RestoreLater", true,
                  [](const Installation& i) { return logHas(i, "，开始回滚"); },
                  std::chrono::milliseconds(300)}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return info.param.name; });

}  // namespace
}  // namespace inplace_test

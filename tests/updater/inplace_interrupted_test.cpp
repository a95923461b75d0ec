// An in-place update killed outright at each step: whatever a user runs next (the next update or
// the repair command, then a normal start) leaves the installation whole, old or new, with
// preserved data untouched and exactly one healthy instance, and no manual step.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "tests/support/host_shell.h"
#include "tests/updater/inplace_install.h"
#include "updater/inplace/journal.h"

namespace inplace_test {
namespace {

constexpr int kBulkFiles = 300;

std::string bulkName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "bulk/f%03d.dat", i);
  return name;
}

// Bulk content in the installation and in the package, so each step takes long enough to be hit.
void addBulk(Installation& install, bool failExtraction) {
  for (int i = 0; i < kBulkFiles; ++i) {
    writeFile(install.app() / ("old" + bulkName(i)), std::string(32 * 1024, char('a' + i % 26)));
  }
  if (failExtraction) writeFile(install.app() / "zz/blocked/inner", "in the way");
}

void writeBulkPackage(Installation& install, bool failExtraction) {
  auto entries = install.packageEntries();
  for (int i = 0; i < kBulkFiles; ++i) {
    entries.push_back(testsupport::zipFile(bulkName(i), std::string(32 * 1024, 'n')));
  }
  if (failExtraction) entries.push_back(testsupport::zipFile("zz/blocked", "x"));
  install.writePackage(entries);
}

bool outsideFixtureConfig(const std::string& rel) {
  return ignoredInComparisons(rel) || rel == "fixture.json";
}

// The installation after an update that was never interrupted (its fixture.json, which names the
// installation's own port, aside).
const Snapshot& cleanlyUpdatedTree() {
  static const Snapshot tree = [] {
    Installation reference;
    addBulk(reference, false);
    writeBulkPackage(reference, false);
    EXPECT_EQ(reference.runUpdater(), 0) << reference.log();
    reference.killEverything();
    return snapshot(reference.app(), outsideFixtureConfig);
  }();
  return tree;
}

int runRepairCommand(const Installation& install) {
  testing_support::ChildProcess::Options options;
  options.args = {"--recover-interrupted", "--install-dir", install.app().string()};
  options.setEnv["ORVANE_TEST_INPLACE_TIMINGS"] = kFastTimings;
  options.stderrPath = (install.root() / "repair-stderr.log").string();
  auto child = testing_support::ChildProcess::start(testing_support::binPath("updater"), options);
  if (!child) return -1;
  const auto code = child->waitExit(60s);
  return code ? *code : -1;
}

size_t runningInstances(const Installation& install) {
  const auto found = updater::findInstallProcesses(install.app().string());
  return found ? found->size() : 0;
}

bool exists(const Installation& install, const std::string& rel) {
  return fs::exists(fs::symlink_status(install.app() / rel));
}

bool logHas(const Installation& install, const std::string& text) {
  return install.log().find(text) != std::string::npos;
}

size_t filesInBackups(const Installation& install) {
  size_t count = 0;
  for (const auto& backup : install.backups()) {
    for (auto it = fs::recursive_directory_iterator(backup);
         it != fs::recursive_directory_iterator(); ++it) {
      ++count;
    }
  }
  return count;
}

enum class Next { update, repairCommand };

struct KillPoint {
  std::string name;
  std::string pauseAt;  // the updater stops itself there; empty: reached() says when to kill
  std::function<bool(const Installation&)> reached;
  Next next;
  bool failExtraction = false;  // the package ends in an entry that cannot land: a rollback
};

class InterruptedInPlace : public ::testing::TestWithParam<KillPoint> {};

TEST_P(InterruptedInPlace, WhatTheUserRunsNextLeavesOneWholeHealthyInstallation) {
  const KillPoint& point = GetParam();
  const Snapshot& updated = cleanlyUpdatedTree();
  Installation install;
  addBulk(install, point.failExtraction);
  writeBulkPackage(install, point.failExtraction);
  const Snapshot before = install.tree();

  {
    UpdaterRun run;
    if (!point.pauseAt.empty()) run.env["ORVANE_TEST_INPLACE_PAUSE"] = point.pauseAt;
    auto updater = install.startUpdater(run);
    ASSERT_TRUE(updater);
    ASSERT_TRUE(eventually(
        [&] {
          if (!point.pauseAt.empty()) {
            return install.stderrText().find("updater paused at " + point.pauseAt) !=
                   std::string::npos;
          }
          return point.reached(install);
        },
        60s))
        << install.log();
    updater->kill();
    ASSERT_EQ(updater->waitExit(10s), testing_support::kKilledExitStatus);
  }

  std::optional<testing_support::ChildProcess> started;  // the normal start after a repair
  if (point.next == Next::update) {
    writeBulkPackage(install, false);
    ASSERT_EQ(install.runUpdater(), 0) << install.log();
    EXPECT_TRUE(sameTree(updated, snapshot(install.app(), outsideFixtureConfig)));
    EXPECT_TRUE(eventually([&] {
      return install.health() == std::pair<int, std::string>{200, "2.0.0"};
    })) << install.log();
  } else {
    ASSERT_EQ(runRepairCommand(install), 0) << install.log();
    EXPECT_TRUE(sameTree(before, install.tree()));
    const Json result = install.result();
    EXPECT_EQ(result["status"], "failed");
    EXPECT_NE(result.value("reason", "").find("已从备份恢复旧版"), std::string::npos) << result;
    // The normal start of the application, as its service would do it.
    auto child = testing_support::ChildProcess::start(install.exeFlag());
    ASSERT_TRUE(child);
    started.emplace(std::move(*child));
    EXPECT_TRUE(eventually([&] {
      return install.health() == std::pair<int, std::string>{200, "1.0.0"};
    })) << install.log();
  }
  const Snapshot after = install.tree();
  for (const std::string prefix : {"mysql/", "tools/adb/", "data/adb/"}) {
    EXPECT_TRUE(sameTree(subtree(before, prefix), subtree(after, prefix))) << prefix;
  }
  EXPECT_EQ(runningInstances(install), 1u);
  EXPECT_FALSE(fs::exists(install.app() / updater::inplace::kJournalName));
  if (point.pauseAt.empty() && point.name == "DuringBackup") return;  // its partial backup stays
  EXPECT_TRUE(install.backups().empty()) << "the interrupted update's backup is left";
}

INSTANTIATE_TEST_SUITE_P(
    Points, InterruptedInPlace,
    ::testing::Values(
        KillPoint{"DuringBackup", "", [](const Installation& i) { return filesInBackups(i) > 50; },
                  Next::update},
        KillPoint{"ExtractionEarly", "",
                  [](const Installation& i) { return exists(i, bulkName(5)); }, Next::update},
        KillPoint{"ExtractionMiddle", "",
                  [](const Installation& i) { return exists(i, bulkName(150)); },
                  Next::repairCommand},
        KillPoint{"ExtractionLate", "",
                  [](const Installation& i) { return exists(i, bulkName(290)); }, Next::update},
        KillPoint{"ExtractedBeforeStart", "extracted", {}, Next::repairCommand},
        KillPoint{"DuringProbeThenUpdate", "started", {}, Next::update},
        KillPoint{"DuringProbeThenRepair", "started", {}, Next::repairCommand},
        KillPoint{"RollbackCleaning", "",
                  [](const Installation& i) { return logHas(i, "，开始回滚"); },
                  Next::repairCommand, true},
        KillPoint{"RollbackCopying", "",
                  [](const Installation& i) {
                    return logHas(i, "，开始回滚") && !exists(i, "bulk") &&
                           exists(i, "oldbulk/f100.dat");
                  },
                  Next::repairCommand, true}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return info.param.name; });

// Leaves the installation as a run killed after unpacking leaves it: journal, backup, lock and
// marker naming a process that is gone.
void killAfterExtraction(Installation& install) {
  auto updater = install.startUpdater({.env = {{"ORVANE_TEST_INPLACE_PAUSE", "extracted"}}});
  ASSERT_TRUE(updater);
  ASSERT_TRUE(eventually([&] {
    return install.stderrText().find("updater paused at extracted") != std::string::npos;
  }));
  updater->kill();
  ASSERT_EQ(updater->waitExit(10s), testing_support::kKilledExitStatus);
}

// The journal is there but its backup is not whole: the next run must stop and change nothing.
TEST(InterruptedInPlace, ABackupThatIsNotWholeStopsTheNextRunAndChangesNothing) {
  struct Damage {
    std::string name;
    std::function<void(const fs::path& backup)> apply;
    std::string expectedError;
    bool viaRepairCommand;
  };
  const std::vector<Damage> cases = {
      {"missing", [](const fs::path& b) { fs::remove_all(b); }, "不存在", false},
      {"file lost", [](const fs::path& b) { fs::remove(b / "lib/core.dat"); }, "不完整", false},
      {"file cut short", [](const fs::path& b) { fs::resize_file(b / "oldbulk/f007.dat", 100); },
       "不完整", true},
      {"garbled journal",
       [](const fs::path& b) {
         std::ofstream(b.parent_path() / "App" / updater::inplace::kJournalName) << "{\"backup\":";
       },
       "更新记录无法解析", true},
  };
  for (const auto& damage : cases) {
    SCOPED_TRACE(damage.name);
    Installation install;
    addBulk(install, false);
    writeBulkPackage(install, false);
    ASSERT_NO_FATAL_FAILURE(killAfterExtraction(install));
    ASSERT_EQ(install.backups().size(), 1u);
    const fs::path backup = install.backups().front();
    damage.apply(backup);
    const Snapshot mixed = snapshot(install.app(), [](const std::string& rel) {
      return rel.starts_with("logs") || rel == ".updater.lock" || rel == ".installer-maintenance";
    });
    const Snapshot backupBefore = fs::exists(backup) ? snapshot(backup) : Snapshot{};

    int code = 0;
    if (damage.viaRepairCommand) {
      code = runRepairCommand(install);
    } else {
      writeBulkPackage(install, false);
      code = install.runUpdater();
    }
    EXPECT_EQ(code, 7) << install.log();
    const std::string log = install.log();
    EXPECT_NE(log.find("无法完成中断的更新"), std::string::npos) << log;
    EXPECT_NE(log.find(damage.expectedError), std::string::npos) << log;
    EXPECT_TRUE(sameTree(mixed, snapshot(install.app(), [](const std::string& rel) {
                           return rel.starts_with("logs") || rel == ".updater.lock" ||
                                  rel == ".installer-maintenance";
                         })));
    if (fs::exists(backup)) {
      EXPECT_TRUE(sameTree(backupBefore, snapshot(backup)));
    }
    EXPECT_EQ(runningInstances(install), 0u);
  }
}

void setJournalPid(const Installation& install, int64_t pid) {
  const fs::path path = install.app() / updater::inplace::kJournalName;
  auto journal = updater::inplace::decodeJournal(readFile(path));
  ASSERT_TRUE(journal) << journal.error().text();
  journal->pid = pid;
  writeFile(path, updater::inplace::encodeJournal(*journal));
}

// After a restart process ids begin again, so the journal of a killed run may name any live
// process, an updater working elsewhere or the very run that finds it. The run holding the lock
// is the only updater of the installation: it completes the journal whatever the id names.
TEST(InterruptedInPlace, AJournalNamingALiveProcessIsCompleted) {
  enum class Named { theRunItself, anUpdaterOfAnotherInstallation, anotherProgram };
  const struct {
    const char* name;
    Named named;
  } cases[] = {
      {"the run that finds it", Named::theRunItself},
      {"an updater working on another installation", Named::anUpdaterOfAnotherInstallation},
      {"another program", Named::anotherProgram},
  };
  constexpr int64_t kPlaceholder = 4242424242;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The run's own id is known only once it runs: a shell writes it, then becomes the updater
    // (which a Windows program cannot be made by a shell).
    if (c.named == Named::theRunItself &&
        (!std::string(VISTEL_EXE_SUFFIX).empty() || !fs::exists("/bin/sh"))) {
      std::cout << "no shell that can become the updater here: case passed over\n";
      continue;
    }
    Installation install;
    install.writePackage(install.packageEntries());
    killAfterExtraction(install);
    UpdaterRun run;
    Installation elsewhere;
    std::optional<testing_support::ChildProcess> live;
    if (c.named == Named::theRunItself) {
      setJournalPid(install, kPlaceholder);
      const std::string journal = base::pathToUtf8(install.app() / updater::inplace::kJournalName);
      ASSERT_NE(readFile(journal).find("\"pid\": " + std::to_string(kPlaceholder)),
                std::string::npos);
      run.wrapper = {"/bin/sh", "-c",
                     "sed -i \"s/\\\"pid\\\": " + std::to_string(kPlaceholder) +
                         "/\\\"pid\\\": $$/\" \"$0\" && exec \"$@\"",
                     journal};
    } else if (c.named == Named::anUpdaterOfAnotherInstallation) {
      elsewhere.writePackage(elsewhere.packageEntries());
      auto started = elsewhere.startUpdater({.env = {{"ORVANE_TEST_INPLACE_PAUSE", "extracted"}}});
      ASSERT_TRUE(started);
      live.emplace(std::move(*started));
      ASSERT_TRUE(eventually([&] {
        return elsewhere.stderrText().find("updater paused at extracted") != std::string::npos;
      }));
      setJournalPid(install, live->pid());
    } else {
      testing_support::ChildProcess::Options options;
      options.setEnv = {{"TEST_CHILD_MODE", "sleep"}, {"TEST_CHILD_SLEEP_MS", "600000"}};
      auto started =
          testing_support::ChildProcess::start(testing_support::binPath("test-child"), options);
      ASSERT_TRUE(started);
      live.emplace(std::move(*started));
      setJournalPid(install, live->pid());
    }
    install.writePackage(install.packageEntries());

    EXPECT_EQ(install.runUpdater(run), 0) << install.log();

    EXPECT_TRUE(logHas(install, "发现中断的更新")) << install.log();
    EXPECT_FALSE(logHas(install, "无法完成中断的更新")) << install.log();
    EXPECT_FALSE(fs::exists(install.app() / updater::inplace::kJournalName));
    EXPECT_TRUE(install.backups().empty());
    EXPECT_TRUE(eventually([&] {
      return install.health() == std::pair<int, std::string>{200, "2.0.0"};
    })) << install.log();
    if (live) {
      live->kill();
      (void)live->waitExit(10s);
    }
  }
}

// Two updaters started together at the lock and marker of a killed run: exactly one works on the
// installation, the other is turned away; killed in turn, the winner's work is completed by the
// next run.
TEST(InterruptedInPlace, OfTwoUpdatersAtAKilledRunsFilesExactlyOneWorks) {
  if (testsupport::runsUnderWine()) {
    GTEST_SKIP() << "under Wine the second run finds the first one's journal before the kill";
  }
  Installation install;
  install.writePackage(install.packageEntries());
  killAfterExtraction(install);
  ASSERT_TRUE(fs::exists(install.app() / ".updater.lock"));
  ASSERT_TRUE(fs::exists(install.app() / ".installer-maintenance"));
  install.writePackage(install.packageEntries());
  // Each its own copy of the package: every run removes the package it was given, and the one
  // turned away may do so before the other, busy repairing, has read it.
  const std::string secondZip = install.zipPath() + ".second";
  fs::copy_file(install.zipPath(), secondZip);

  const UpdaterRun paused{.env = {{"ORVANE_TEST_INPLACE_PAUSE", "extracted"}}};
  auto first = install.startUpdater(paused);
  UpdaterRun pausedSecond = paused;
  pausedSecond.zip = secondZip;
  auto second = install.startUpdater(pausedSecond);
  ASSERT_TRUE(first && second);
  std::optional<int> firstCode;
  std::optional<int> secondCode;
  ASSERT_TRUE(eventually(
      [&] {
        if (!firstCode) firstCode = first->waitExit(0s);
        if (!secondCode) secondCode = second->waitExit(0s);
        return firstCode || secondCode;
      },
      60s))
      << install.log();
  // The other one works on and stops itself after unpacking.
  EXPECT_TRUE(!firstCode || !secondCode) << install.log();
  EXPECT_EQ(firstCode ? *firstCode : *secondCode, 8) << install.log();
  EXPECT_TRUE(logHas(install, "已有一个 updater 在运行，退出: ")) << install.log();
  testing_support::ChildProcess& winner = firstCode ? *second : *first;
  ASSERT_TRUE(eventually(
      [&] {
        const auto journal = updater::inplace::readJournal(install.app().string());
        return journal && *journal && (*journal)->stage == updater::inplace::kStageStarting;
      },
      60s))
      << install.log();
  winner.kill();
  ASSERT_EQ(winner.waitExit(10s), testing_support::kKilledExitStatus);

  install.writePackage(install.packageEntries());
  ASSERT_EQ(install.runUpdater(), 0) << install.log();
  EXPECT_TRUE(eventually([&] {
    return install.health() == std::pair<int, std::string>{200, "2.0.0"};
  })) << install.log();
  EXPECT_TRUE(install.backups().empty());
}

}  // namespace
}  // namespace inplace_test

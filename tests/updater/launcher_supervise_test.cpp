// The launcher's normal start, supervision, mutex and maintenance command with real processes.
#include <gtest/gtest.h>

#include "tests/updater/launcher_install.h"

namespace launcher_test {
namespace {

// Each release run leaves a start record with its arguments and environment, so the checks see
// what the application really received. The state and the launcher's command line carry different
// arguments here, and the record shows which of them won.
TEST(LauncherStart, LauncherArgumentsWinOverTheStateAndLegacyReleasesGetNoReleaseRoot) {
  Installation install;
  const auto legacy = install.addRelease("baseline-1", "1.0.0", Json::object(), true);
  install.saveState(legacy, std::nullopt, std::nullopt, {"--from-state"});

  // Both variables are planted in the launcher's own environment to tell a value it sets from one
  // it merely passes on. The install root has to be replaced by the real one, and the release root
  // has to be gone rather than inherited.
  auto launcher = install.startLauncher(
      {"--serve", "fast"},
      {{"ORVANE_RELEASE_ROOT", "/inherited"}, {"ORVANE_INSTALL_ROOT", "/inherited"}});
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(install.waitHealthy("1.0.0")) << readAll(install.stderrPath());
  const auto starts = install.starts(legacy);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["args"], Json({"--serve", "fast"}));
  EXPECT_EQ(starts[0]["env"]["ORVANE_INSTALL_ROOT"], install.root());
  EXPECT_FALSE(starts[0]["env"].contains("ORVANE_RELEASE_ROOT"));
  EXPECT_FALSE(install.result()) << "a normal start reports no update result";
}

TEST(LauncherStart, StateArgumentsAreUsedWithoutLauncherArguments) {
  Installation install;
  const auto current = install.addRelease("candidate-1", "1.0.0");
  // The argument with a space has to arrive as one element. If it were split on the way, the
  // record would hold three arguments instead of two.
  install.saveState(current, std::nullopt, std::nullopt, {"--from-state", "x y"});
  auto launcher = install.startLauncher();
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(install.waitHealthy("1.0.0"));
  EXPECT_EQ(install.starts(current).at(0)["args"], Json({"--from-state", "x y"}));
  EXPECT_EQ(install.starts(current).at(0)["env"]["ORVANE_RELEASE_ROOT"],
            install.releaseDir(current));
}

TEST(LauncherStart, CommittedReleaseWithoutConfirmationGetsItOnTheNextStart) {
  Installation install;
  const auto current = install.addRelease("candidate-2", "1.1.0");
  install.saveState(current);
  // The state already names this release as current, while only the started marker exists. The
  // launcher must treat it as committed and add the missing marker, not take it for an interrupted
  // trial. The marker is read below without waiting, so it has to be there by the time the release
  // answers.
  std::ofstream(install.releaseDir(current) + "/.trial-started") << "trial started\n";
  auto launcher = install.startLauncher();
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(install.waitHealthy("1.1.0"));
  EXPECT_EQ(readAll(install.releaseDir(current) + "/.trial-confirmed"), "confirmed\n");
}

TEST(LauncherStart, ApplicationEndingWithAnErrorEndsTheLauncherWithOne) {
  Installation install;
  const auto current = install.addRelease("candidate-1", "1.0.0", {{"exit_after_ms", 200}});
  install.saveState(current);
  auto launcher = install.startLauncher();
  ASSERT_TRUE(launcher);
  // The application ends with status 3 and the launcher with 1: the status is not passed through,
  // and the log is where it can be found.
  EXPECT_EQ(launcher->waitExit(15s), 1);
  EXPECT_NE(readAll(install.logPath()).find("业务进程退出 / Application exited: exit status 3"),
            std::string::npos);
}

TEST(LauncherStart, MissingOrCorruptStateStartsNothing) {
  Installation install;
  const auto current = install.addRelease("candidate-1", "1.0.0");
  {
    auto launcher = install.startLauncher();
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->waitExit(15s), 1);
    // The newline right after the colon is part of the search: a state that was never saved gives
    // no further reason, unlike the damaged one below.
    EXPECT_NE(readAll(install.logPath()).find("无法读取启动状态 / Cannot read release state: \n"),
              std::string::npos)
        << readAll(install.logPath());
  }
  install.saveState(current);
  // Every snapshot damaged: nothing usable is left.
  for (const auto& entry : fs::directory_iterator(install.root() + "/.updates")) {
    // All snapshots have to be damaged, because a single intact one would serve as a fallback. The
    // replacement is well-formed JSON, so it is the checksum that fails: two digits can never be a
    // SHA-256.
    if (entry.path().filename().string().starts_with("state-")) {
      std::ofstream(entry.path()) << "{\"payload\":{},\"sha256\":\"00\"}";
    }
  }
  auto launcher = install.startLauncher();
  ASSERT_TRUE(launcher);
  EXPECT_EQ(launcher->waitExit(15s), 1);
  // The reason after the colon belongs to the search, so the line from the first launcher in this
  // test cannot satisfy it.
  EXPECT_NE(
      readAll(install.logPath())
          .find("无法读取启动状态 / Cannot read release state: 更新状态损坏 / Update state is "
                "corrupt"),
      std::string::npos);
  EXPECT_TRUE(install.starts(current).empty());
}

TEST(LauncherStart, DamagedNewestSnapshotFallsBackToTheOneBefore) {
  Installation install;
  const auto first = install.addRelease("candidate-1", "1.0.0");
  const auto second = install.addRelease("candidate-2", "2.0.0");
  install.saveState(first);
  auto newer = install.saveState(second);
  // The sequence number of the second save picks its file, so the damage hits the newer snapshot
  // and the older one stays intact.
  const std::string newest = install.root() + "/.updates/" + updater::stateFileName(newer.Sequence);
  std::string text = readAll(newest);
  text[text.find("2.0.0")] = '3';  // one payload byte changed: the checksum no longer matches
  std::ofstream(newest) << text;

  auto launcher = install.startLauncher();
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(install.waitHealthy("1.0.0"));
  EXPECT_TRUE(install.starts(second).empty());
}

TEST(LauncherStart, TerminateStopsAnApplicationThatIgnoresItByKilling) {
  Installation install;
  const auto current = install.addRelease("candidate-1", "1.0.0", {{"ignore_sigterm", true}});
  install.saveState(current);
  auto launcher = install.startLauncher();
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(install.waitHealthy("1.0.0"));
  // A healthy application does not tell how far the launcher itself has got, so a short pause
  // comes before the request.
  std::this_thread::sleep_for(200ms);
  if (!testing_support::stopRequestsReachOtherProcesses()) {
    GTEST_SKIP() << "no interrupt reaches another process here (Wine attaches none to another's "
                    "console)";
  }
  ASSERT_TRUE(testing_support::requestInterrupt(launcher->pid()));
  // A requested stop counts as a normal end even when the application had to be killed. This one
  // ignores the polite request, so the empty process list below can come only from force.
  EXPECT_EQ(launcher->waitExit(10s), 0);
  EXPECT_TRUE(install.runningFrom(current).empty());
}

TEST(LauncherStart, HangUpStopsTheApplication) {
  Installation install;
  const auto current = install.addRelease("candidate-1", "1.0.0");
  install.saveState(current);
  auto launcher = install.startLauncher();
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(install.waitHealthy("1.0.0"));
  std::this_thread::sleep_for(200ms);
  if (!testing_support::requestHangUp(launcher->pid())) {
    GTEST_SKIP() << "no hang-up can be sent to another process here (Windows gives a program its "
                    "console's close only when that console closes)";
  }
  EXPECT_EQ(launcher->waitExit(10s), 0);
  // Polled rather than read once, as the process may take a moment to disappear after the launcher
  // has ended.
  EXPECT_TRUE(eventually([&] { return install.runningFrom(current).empty(); }, 5s));
}

TEST(LauncherMutex, SecondLauncherForOneRootGivesUpAfterAboutThreeSeconds) {
  Installation install;
  const auto current = install.addRelease("candidate-1", "1.0.0");
  install.saveState(current);
  auto first = install.startLauncher();
  ASSERT_TRUE(first);
  ASSERT_TRUE(install.waitHealthy("1.0.0"));

  const auto started = std::chrono::steady_clock::now();
  auto second = install.startLauncher();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->waitExit(10s), 1);
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the second launcher waits for the lock instead of failing at once.
  // The upper one leaves about three more seconds for starting and ending a process.
  EXPECT_GE(took, 2500ms);
  EXPECT_LE(took, 6s);
  EXPECT_NE(
      readAll(install.logPath()).find("启动器互斥失败 / Launcher lock failed: 程序实例已在运行"),
      std::string::npos);
  EXPECT_FALSE(first->waitExit(0ms)) << "the first launcher keeps supervising";
  EXPECT_EQ(install.starts(current).size(), 1u);
}

TEST(LauncherMaintenance, RunsTheCurrentReleaseInTheForegroundWithItsExitCode) {
  Installation install;
  const auto current = install.addRelease("candidate-1", "1.0.0", {{"exit_at_start", 0}});
  install.saveState(current);
  auto launcher = install.startLauncher({"--add-super-admin", "alice"});
  ASSERT_TRUE(launcher);
  EXPECT_EQ(launcher->waitExit(10s), 0);
  EXPECT_EQ(install.starts(current).at(0)["args"], Json({"--add-super-admin", "alice"}));

  // The fixture's settings are replaced in place, so the same release now ends with 2. Zero comes
  // through as zero, but 2 comes out as 1. This run also uses the spelling with a single dash.
  std::ofstream(install.releaseDir(current) + "/fixture.json")
      << Json{{"version", "1.0.0"}, {"exit_at_start", 2}}.dump();
  auto failing = install.startLauncher({"-add-super-admin"});
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->waitExit(10s), 1);
}

// Either release would end with 0 if it were started, so an exit code of 1 can come only from the
// refusal. The empty start records confirm it for both.
TEST(LauncherMaintenance, RefusedWhileAReleaseIsPending) {
  Installation install;
  const auto current = install.addRelease("candidate-1", "1.0.0", {{"exit_at_start", 0}});
  const auto pending = install.addRelease("candidate-2", "1.1.0", {{"exit_at_start", 0}});
  install.saveState(current, std::nullopt, pending);
  auto launcher = install.startLauncher({"--add-super-admin"});
  ASSERT_TRUE(launcher);
  EXPECT_EQ(launcher->waitExit(10s), 1);
  EXPECT_NE(readAll(install.logPath()).find("维护命令暂不可用 / Maintenance command unavailable: "),
            std::string::npos);
  EXPECT_TRUE(install.starts(current).empty());
  EXPECT_TRUE(install.starts(pending).empty());
}

}  // namespace
}  // namespace launcher_test

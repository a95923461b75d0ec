// "--recover" run through the real launcher program against a real installation.
#include <gtest/gtest.h>

#include "tests/updater/launcher_install.h"
#include "updater/coordination/single_instance.h"
#include "updater/launcher/identity.h"

namespace launcher_test {
namespace {

// Starts the real launcher with "--recover" and checks its exit code, the saved state and the log.
// Recovery selects the previous release or drops a pending one, and starts nothing itself. The
// tests expect 0 for a selection, 8 while the application, a launcher or an update is active, and
// 7 when there is nothing usable to select. After a refusal the sequence on disk must be the one
// saved before.
int recover(const Installation& install, std::vector<std::string> args = {"--recover"}) {
  auto launcher = install.startLauncher(std::move(args));
  if (!launcher) return -1;
  // A launcher still running after 15s gives -1, like one that could not start, so neither is
  // mistaken for an exit code of the launcher.
  return launcher->waitExit(15s).value_or(-1);
}

TEST(LauncherRecover, TwiceSwapsCurrentAndPreviousAndBack) {
  Installation install;
  const auto older = install.addRelease("candidate-1", "1.0.0");
  const auto newer = install.addRelease("candidate-2", "1.1.0");
  install.saveState(newer, older);
  // This stands for the result of an earlier update; a successful recovery has to remove it.
  testsupport::writeTextFile(install.root() + "/update-result.json", R"({"status":"success"})");

  ASSERT_EQ(recover(install), 0) << readAll(install.stderrPath());
  auto state = install.state();
  EXPECT_EQ(state.Current.Dir, older.Dir);
  EXPECT_EQ(state.Previous->Dir, newer.Dir);
  EXPECT_FALSE(fs::exists(install.root() + "/update-result.json"));
  EXPECT_NE(readAll(install.logPath())
                .find("已选择版本 1.0.0，请启动原服务并检查健康状态；业务数据未回退 / Selected "
                      "release 1.0.0; start the service and verify health. Business data "
                      "unchanged."),
            std::string::npos);

  // "--recover" anywhere wins over the maintenance command.
  ASSERT_EQ(recover(install, {"--add-super-admin", "--recover"}), 0);
  // The second run starts from the swapped state, so it leads back to candidate-2 as current and
  // candidate-1 as previous.
  state = install.state();
  EXPECT_EQ(state.Current.Dir, newer.Dir);
  EXPECT_EQ(state.Previous->Dir, older.Dir);
  // The fixture's start records are read here; a folder without such a file gives an empty list.
  // The check covers both runs.
  EXPECT_TRUE(install.starts(older).empty() && install.starts(newer).empty())
      << "recover starts nothing";
}

TEST(LauncherRecover, DropsAPendingReleaseEvenWithoutAPreviousOne) {
  Installation install;
  const auto current = install.addRelease("candidate-1", "1.0.0");
  const auto pending = install.addRelease("candidate-2", "1.1.0");
  install.saveState(current, std::nullopt, pending);
  // Dropping the pending release is enough for a success. With neither a pending nor a previous
  // release the answer is 7, as tested further down.
  ASSERT_EQ(recover(install), 0);
  const auto state = install.state();
  EXPECT_EQ(state.Current.Dir, current.Dir);
  EXPECT_FALSE(state.Previous);
  EXPECT_FALSE(state.Pending);
}

TEST(LauncherRecover, RefusesWhileTheApplicationRuns) {
  Installation install;
  const auto older = install.addRelease("candidate-1", "1.0.0");
  const auto newer = install.addRelease("candidate-2", "1.1.0");
  const auto saved = install.saveState(newer, older);
  // The application is started directly, without a launcher, so no launcher lock is held and the
  // refusal must come from the running process.
  auto app = testing_support::ChildProcess::start(install.releaseDir(newer) + "/zembrick.exe");
  ASSERT_TRUE(app);
  ASSERT_TRUE(install.waitHealthy("1.1.0"));

  EXPECT_EQ(recover(install), 8);
  EXPECT_EQ(install.state().Sequence, saved.Sequence) << "nothing saved";
  EXPECT_NE(readAll(install.logPath())
                .find("业务程序仍在运行或无法确认退出 / Application still running or status "
                      "unavailable: "),
            std::string::npos);
}

TEST(LauncherRecover, RefusesWhileALauncherOrAnUpdateHoldsItsMutex) {
  Installation install;
  const auto older = install.addRelease("candidate-1", "1.0.0");
  const auto newer = install.addRelease("candidate-2", "1.1.0");
  const auto saved = install.saveState(newer, older);
  {
    // An update uses a lock of its own, named after the launcher's identity with a suffix. The
    // test process holds it while the launcher runs as another process.
    auto update =
        updater::AcquireSingleInstance(updater::launcherIdentity(install.root()) + "-Update");
    ASSERT_TRUE(update);
    EXPECT_EQ(recover(install), 8);
    EXPECT_NE(readAll(install.logPath())
                  .find("更新正在进行，拒绝离线恢复 / Update in progress: 程序实例已在运行"),
              std::string::npos);
  }
  {
    // The update lock was released at the end of the block above, so this refusal comes from the
    // launcher's own lock.
    auto launcher = updater::AcquireSingleInstance(updater::launcherIdentity(install.root()));
    ASSERT_TRUE(launcher);
    EXPECT_EQ(recover(install), 8);
    EXPECT_NE(readAll(install.logPath())
                  .find("请先停止守护服务和程序，再执行恢复 / Stop the service before recovery: "),
              std::string::npos);
  }
  EXPECT_EQ(install.state().Sequence, saved.Sequence);
}

TEST(LauncherRecover, NothingToSelectOrUnusableExecutableAnswersSeven) {
  Installation install;
  // The constructor copies the launcher but saves no release state, so there is nothing to read
  // yet.
  EXPECT_EQ(recover(install), 7) << "no state";
  EXPECT_NE(readAll(install.logPath()).find("恢复状态不可用 / Recovery state unavailable: "),
            std::string::npos);

  const auto only = install.addRelease("candidate-1", "1.0.0");
  install.saveState(only);
  EXPECT_EQ(recover(install), 7);
  EXPECT_NE(readAll(install.logPath()).find("没有可选择的上一版本 / No previous release available"),
            std::string::npos);

  const auto newer = install.addRelease("candidate-2", "1.1.0");
  const auto saved = install.saveState(newer, only);
  fs::remove(install.releaseDir(only) + "/zembrick.exe");
  // A folder under the program's name would pass a plain existence check; recovery has to ask for
  // a regular file.
  fs::create_directory(install.releaseDir(only) + "/zembrick.exe");
  EXPECT_EQ(recover(install), 7) << "a folder is no program";
  // The folder is empty, so remove() deletes it and leaves nothing under that name for the next
  // run.
  fs::remove(install.releaseDir(only) + "/zembrick.exe");
  EXPECT_EQ(recover(install), 7) << "a missing program";
  EXPECT_NE(readAll(install.logPath()).find("旧程序文件不可用 / Previous executable unavailable: "),
            std::string::npos);
  // The sequence is still that of the last saveState, so neither failed run wrote a selection.
  EXPECT_EQ(install.state().Sequence, saved.Sequence);
}

}  // namespace
}  // namespace launcher_test

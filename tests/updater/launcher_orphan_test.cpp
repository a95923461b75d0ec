// A launcher killed outright while its release runs (trial, health wait, after the commit, during
// the rollback's start, while supervising) leaves that release running on its own. The next
// launcher start must stop it, so exactly one supervised instance runs afterwards.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/updater/launcher_install.h"

namespace launcher_test {
namespace {

struct KillPoint {
  const char* name;
  const char* pauseAt;             // the launcher stops itself there; empty: killed once healthy
  bool pendingRelease;             // a trial is due
  bool pendingUnhealthy;           // the trial fails, so the launcher rolls back
  const char* killedWhileHealthy;  // with no pause: the version that must answer first
  const char* expected;            // the version running after the next start
};

std::vector<int> allRunning(const Installation& install,
                            const std::vector<updater::releaseRef>& refs) {
  std::vector<int> pids;
  for (const auto& ref : refs) {
    for (int pid : install.runningFrom(ref)) pids.push_back(pid);
  }
  return pids;
}

TEST(LauncherOrphans, TheNextStartStopsTheOrphanAndRunsExactlyOneInstance) {
  const std::vector<KillPoint> points = {
      {"trial started", "started", true, false, "", "1.0.0"},
      {"trial health wait", "", true, false, "1.1.0", "1.0.0"},
      {"after commit", "saved", true, false, "", "1.1.0"},
      {"after confirmation", "confirmed", true, false, "", "1.1.0"},
      {"rollback start", "rollback-started", true, true, "", "1.0.0"},
      {"supervising", "", false, false, "1.0.0", "1.0.0"},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    Installation install;
    const auto current = install.addRelease("candidate-1", "1.0.0");
    const auto pending =
        install.addRelease("candidate-2", "1.1.0",
                           point.pendingUnhealthy ? Json{{"status_code", 500}} : Json::object());
    if (point.pendingRelease) {
      install.saveState(current, std::nullopt, pending);
    } else {
      install.saveState(current);
    }
    const std::vector<updater::releaseRef> releases = {current, pending};

    {
      std::map<std::string, std::string> env;
      if (*point.pauseAt) env["ORVANE_TEST_LAUNCHER_PAUSE"] = point.pauseAt;
      if (*point.killedWhileHealthy && point.pendingRelease) {
        // A stable time the test cannot miss: the kill lands while the launcher still waits.
        env["ORVANE_TEST_HEALTH_WINDOW"] =
            std::string(kFastTimings) + ",trial_stable=60s,trial_limit=90s";
      }
      auto launcher = install.startLauncher({}, env);
      ASSERT_TRUE(launcher);
      if (*point.pauseAt) {
        ASSERT_TRUE(eventually(
            [&] {
              return readAll(install.stderrPath())
                         .find(std::string("launcher paused at ") + point.pauseAt) !=
                     std::string::npos;
            },
            30s))
            << readAll(install.stderrPath());
      } else {
        ASSERT_TRUE(install.waitHealthy(point.killedWhileHealthy));
      }
      launcher->kill();
    }
    ASSERT_EQ(allRunning(install, releases).size(), 1u) << "the killed launcher left its release";
    const int orphan = allRunning(install, releases).front();

    auto next = install.startLauncher();
    ASSERT_TRUE(next);
    // The orphan may still answer for a moment: wait for it to go, then for the new instance.
    ASSERT_TRUE(eventually([&] { return !updater::processAlive(orphan); }));
    ASSERT_TRUE(eventually([&] { return allRunning(install, releases).size() == 1; }));
    ASSERT_TRUE(install.waitHealthy(point.expected)) << readAll(install.stderrPath());
    const auto running = allRunning(install, releases);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(platform::parentProcessId(running.front()), next->pid())
        << "the running release is the new launcher's own";
    EXPECT_NE(
        readAll(install.logPath()).find("停止无人监管的版本进程 PID=" + std::to_string(orphan)),
        std::string::npos)
        << readAll(install.logPath());
    EXPECT_FALSE(install.state().Pending);
    EXPECT_EQ(install.state().Current.Version, point.expected);
    EXPECT_FALSE(next->waitExit(0ms)) << "the next launcher supervises";
  }
}

}  // namespace
}  // namespace launcher_test

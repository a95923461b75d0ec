// A launcher killed outright at each step of a trial: the next launcher start must leave the
// installation running a healthy release, with a readable state and every release folder kept.
#include <gtest/gtest.h>

#include "tests/updater/launcher_install.h"

namespace launcher_test {
namespace {

struct CrashPoint {
  const char* step;  // where the launcher stops before it is killed
  bool committed;    // the state already names the new release as current
};

TEST(LauncherCrash, KilledAtEachTrialStepTheNextStartRecovers) {
  const std::vector<CrashPoint> points = {
      {"claimed", false}, {"started", false},  {"health", false},
      {"saved", true},    {"confirmed", true},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.step);
    Installation install;
    const auto current = install.addRelease("candidate-1", "1.0.0");
    const auto pending = install.addRelease("candidate-2", "1.1.0");
    install.saveState(current, std::nullopt, pending);

    {
      std::map<std::string, std::string> env;
      if (std::string(point.step) != "health") {
        env["ORVANE_TEST_LAUNCHER_PAUSE"] = point.step;
      } else {
        // A stable time the test cannot miss: the kill lands while the launcher still waits.
        env["ORVANE_TEST_HEALTH_WINDOW"] =
            std::string(kFastTimings) + ",trial_stable=60s,trial_limit=90s";
      }
      auto launcher = install.startLauncher({}, env);
      ASSERT_TRUE(launcher);
      if (std::string(point.step) == "health") {
        // Healthy but not yet for the whole stable time.
        ASSERT_TRUE(install.waitHealthy("1.1.0"));
      } else {
        ASSERT_TRUE(eventually([&] {
          return readAll(install.stderrPath())
                     .find(std::string("launcher paused at ") + point.step) != std::string::npos;
        }));
      }
      launcher->kill();
    }
    if (point.committed) {
      // The committed release keeps running unsupervised; stop it as a restart of the machine
      // would, so the next launcher has to bring it up itself.
      for (int pid : install.runningFrom(pending)) (void)platform::killProcess(pid);
      ASSERT_TRUE(eventually([&] { return install.runningFrom(pending).empty(); }));
    }

    auto next = install.startLauncher();
    ASSERT_TRUE(next);
    const std::string expected = point.committed ? "1.1.0" : "1.0.0";
    ASSERT_TRUE(install.waitHealthy(expected)) << readAll(install.stderrPath());
    if (!point.committed) {
      ASSERT_TRUE(eventually([&] { return install.result().has_value(); }));
      EXPECT_EQ(install.result()->Status, "failed");
    }
    ASSERT_TRUE(eventually([&] { return install.healthyVersion() == expected; }));

    const auto state = install.state();
    EXPECT_EQ(state.Current.Version, expected);
    EXPECT_FALSE(state.Pending);
    EXPECT_TRUE(fs::exists(install.releaseDir(current) + "/zembrick.exe"));
    EXPECT_TRUE(fs::exists(install.releaseDir(pending) + "/zembrick.exe"));
    if (point.committed) {
      EXPECT_EQ(readAll(install.releaseDir(pending) + "/.trial-confirmed"), "confirmed\n");
    } else {
      EXPECT_TRUE(install.runningFrom(pending).empty());
    }
    EXPECT_FALSE(next->waitExit(0ms)) << "the next launcher supervises";
  }
}

}  // namespace
}  // namespace launcher_test

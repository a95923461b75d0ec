// The isolated update where an earlier update left work behind: a pending release the launcher
// never finished, a service at another version than recorded, and a launcher that does not report
// in time.
#include <gtest/gtest.h>

#include "tests/updater/isolated_install.h"

namespace isolated_test {
namespace {

// A complete release folder of version at dir.
void writeRelease(const std::string& dir, const std::string& version) {
  Installation::writeFile(dir + "/update-manifest.json",
                          Json({{"layout", "isolated-v1"},
                                {"data_compatibility", "backward-compatible"},
                                {"version", version},
                                {"exe", "zembrick.exe"}})
                              .dump());
  Installation::writeFile(dir + "/zembrick.exe", Installation::fixtureProgram());
  fs::permissions(dir + "/zembrick.exe", fs::perms::owner_all);
  Installation::writeFile(dir + "/admin/dist/index.html", "page " + version);
}

TEST(IsolatedRecovery, LeftOverPendingReleaseIsReconciledBeforeTheNextUpdate) {
  Installation install;
  install.startService("1.0.0");
  install.writePackage("2.0.0");
  ASSERT_EQ(install.updateThroughService({"1.0.0", "2.0.0"}, 1), 0) << install.log();
  ASSERT_TRUE(install.waitHealthy("2.0.0"));

  // An update whose launcher died before the trial: its release is still recorded as pending.
  auto state = install.state();
  ASSERT_TRUE(state);
  const updater::releaseState committed = *state;
  writeRelease(install.root() + "/.updates/releases/candidate-stale", "2.5.0");
  state->Pending = updater::releaseRef{".updates/releases/candidate-stale", "2.5.0", false};
  ASSERT_TRUE(updater::saveReleaseState(install.root(), *state));

  // The service claims a version the state does not know: nothing is changed.
  install.writePackage("3.0.0");
  EXPECT_EQ(install.updateThroughService({"1.9.0", "3.0.0"}, 2), 2) << install.log();
  ASSERT_TRUE(install.result());
  EXPECT_TRUE(install.result()->Reason.starts_with(
      "运行进程与恢复记录不匹配，保留现场 / Running process does not match recovery state"))
      << install.result()->Reason;
  EXPECT_EQ(install.ready(2).value("ready", true), false);
  EXPECT_EQ(install.state()->Pending->Dir, ".updates/releases/candidate-stale");
  EXPECT_EQ(install.healthyVersion(), "2.0.0");

  // The service at its real version: the pending release is dropped, then the update runs.
  install.writePackage("3.0.0");
  ASSERT_EQ(install.updateThroughService({"2.0.0", "3.0.0"}, 3), 0) << install.log();
  EXPECT_NE(install.log().find("已核验运行版本并恢复更新状态"), std::string::npos);
  EXPECT_TRUE(install.waitHealthy("3.0.0"));
  state = install.state();
  ASSERT_TRUE(state && state->Previous);
  EXPECT_EQ(state->Current.Version, "3.0.0");
  EXPECT_EQ(state->Previous->Dir, committed.Current.Dir);
  EXPECT_FALSE(state->Pending);
  EXPECT_TRUE(fs::is_directory(install.root() + "/.updates/releases/candidate-stale"));
}

TEST(IsolatedRecovery, ReconcileProbesTheEndpointTheManifestNamesWhenTheFlagsDoNot) {
  Installation install;
  install.startService("1.0.0");
  const Json endpoint = {{"health_port", install.port()}, {"health_path", "/api/health"}};
  install.writePackage("2.0.0", {}, endpoint);
  ASSERT_EQ(install.updateThroughService({"1.0.0", "2.0.0", "accept", {}, false}, 1), 0)
      << install.log();
  ASSERT_TRUE(install.waitHealthy("2.0.0"));
  auto state = install.state();
  ASSERT_TRUE(state);
  state->Pending = updater::releaseRef{".updates/releases/candidate-stale", "2.5.0", false};
  writeRelease(install.root() + "/" + state->Pending->Dir, "2.5.0");
  ASSERT_TRUE(updater::saveReleaseState(install.root(), *state));

  // Neither the port nor the path comes from the flags: both are the manifest's.
  install.writePackage("3.0.0", {}, endpoint);
  ASSERT_EQ(
      install.updateThroughService({"2.0.0", "3.0.0", "accept", {"--health-path="}, false}, 2), 0)
      << install.log();
  EXPECT_NE(install.log().find("已核验运行版本并恢复更新状态"), std::string::npos);
  EXPECT_TRUE(install.waitHealthy("3.0.0"));
  state = install.state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Current.Version, "3.0.0");
  EXPECT_FALSE(state->Pending);
  EXPECT_EQ(state->HealthPort, install.port());
  EXPECT_EQ(state->HealthPath, "/api/health");
}

TEST(IsolatedRecovery, SilentLauncherEndsTheWaitButKeepsEveryRelease) {
  Installation install;
  // The updater the service starts gives up long before the launcher's trial window closes.
  install.startService("1.0.0", std::string(kFastUpdaterTimings) + ",result_wait=300ms");
  install.writePackage("2.0.0", {{"status_code", 500}});

  EXPECT_EQ(install.updateThroughService({"1.0.0", "2.0.0"}, 1), 7) << install.log();
  EXPECT_NE(install.log().find("启动器仍未报告最终结果，版本目录全部保留 / Launcher did not "
                               "report a final result"),
            std::string::npos);
  const auto state = install.state();
  ASSERT_TRUE(state && state->Pending);
  EXPECT_TRUE(fs::is_directory(install.root() + "/" + state->Current.Dir));
  EXPECT_TRUE(fs::is_directory(install.root() + "/" + state->Pending->Dir));

  // The launcher finishes on its own: the trial fails and the hand-installed program's
  // snapshot runs again.
  ASSERT_TRUE(eventually([&] { return install.result().has_value(); }, 20s));
  EXPECT_EQ(install.result()->Status, "failed");
  EXPECT_TRUE(install.waitHealthy("1.0.0"));
  EXPECT_FALSE(install.state()->Pending);
}

}  // namespace
}  // namespace isolated_test

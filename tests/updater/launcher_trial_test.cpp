// The launcher's trial of a pending release against real release processes: commit on sustained
// health, rollback on every kind of failure.
#include <gtest/gtest.h>

#include "platform/loopback_listeners.h"
#include "tests/updater/launcher_install.h"

namespace launcher_test {
namespace {

TEST(LauncherTrial, HealthyTrialCommitsAndKeepsTheOldReleaseAsPrevious) {
  Installation install;
  const auto oldRelease = install.addRelease("candidate-1", "1.0.0");
  const auto newRelease = install.addRelease("candidate-2", "1.1.0");
  install.saveState(oldRelease, std::nullopt, newRelease, {"--mode", "svc"});

  auto launcher = install.startLauncher();
  ASSERT_TRUE(launcher);
  // The checks below read the state, markers and logs once, without polling. They therefore rely
  // on the launcher writing the result after all of these.
  ASSERT_TRUE(eventually([&] { return install.result().has_value(); }))
      << readAll(install.stderrPath());
  const auto result = *install.result();
  EXPECT_EQ(result.Status, "success");
  EXPECT_EQ(result.Reason, "");
  EXPECT_EQ(result.OldVer, "1.0.0");
  EXPECT_EQ(result.NewVer, "1.1.0");

  const auto state = install.state();
  EXPECT_EQ(state.Current.Dir, newRelease.Dir);
  ASSERT_TRUE(state.Previous);
  EXPECT_EQ(state.Previous->Dir, oldRelease.Dir);
  EXPECT_FALSE(state.Pending);
  EXPECT_EQ(readAll(install.releaseDir(newRelease) + "/.trial-confirmed"), "confirmed\n");
  EXPECT_EQ(readAll(install.releaseDir(newRelease) + "/.trial-started"), "trial started\n");
  const Json confirmed = Json::parse(readAll(install.root() + "/.update-confirmed"));
  EXPECT_EQ(confirmed["version"], "1.1.0");
  EXPECT_EQ(confirmed["from"], "1.0.0");
  EXPECT_EQ(install.healthyVersion(), "1.1.0");

  // What the release was given: the state's arguments, the root as working directory, both
  // release variables.
  const auto starts = install.starts(newRelease);
  // A single start record means that the process which passed the trial carries on as the
  // supervised one. A commit does not restart the release.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["args"], Json({"--mode", "svc"}));
  EXPECT_EQ(starts[0]["cwd"], install.root());
  EXPECT_EQ(starts[0]["env"]["ORVANE_INSTALL_ROOT"], install.root());
  EXPECT_EQ(starts[0]["env"]["ORVANE_RELEASE_ROOT"], install.releaseDir(newRelease));
  // The old release is not started first: with a pending release in the state, the launcher goes
  // straight to the trial.
  EXPECT_TRUE(install.starts(oldRelease).empty());
  const std::string startLog = readAll(install.root() + "/logs/release-start.log");
  // The process number comes from the release's own record, so the log line must name the real
  // process and not some helper in between.
  EXPECT_NE(startLog.find("启动版本 / Starting release: version=1.1.0 pid=" +
                          std::to_string(starts[0]["pid"].get<int>())),
            std::string::npos)
      << startLog;
  const std::string log = readAll(install.logPath());
  EXPECT_NE(log.find("试启动版本 1.1.0，保留旧版 1.0.0"), std::string::npos) << log;
  EXPECT_NE(log.find("新版持续健康检查通过，旧版本保留在 " + install.releaseDir(oldRelease)),
            std::string::npos)
      << log;

  // Supervision: a terminate request stops the release and ends the launcher with 0.
  std::this_thread::sleep_for(300ms);
  // Everything about the trial has been checked by now, so a skip here loses the stop request and
  // nothing else.
  if (!testing_support::stopRequestsReachOtherProcesses()) {
    GTEST_SKIP() << "the stop request: Wine gives no process another's console to interrupt";
  }
  ASSERT_TRUE(testing_support::requestStop(launcher->pid()));
  EXPECT_EQ(launcher->waitExit(10s), 0);
  EXPECT_TRUE(eventually([&] { return install.runningFrom(newRelease).empty(); }, 5s));
}

// One way for a pending release to fail. The name becomes the end of the test's name, so it has to
// be unique and made of letters, digits or underscores, as GoogleTest demands.
struct FailingTrial {
  const char* name;
  // Settings for the pending release alone. The current release stays healthy, so that the
  // rollback can succeed.
  Json config;
  const char* reasonPart;  // in the failed result's reason
};

// The first and last cases end the process, the others keep it running with answers that must not
// count. A 200 with status ok is not enough when the version is the old one, and a redirect is
// judged as the 302 it is, not followed. The timings matter in two cases: with 1s of stable health
// required, a release that flaps at 400 ms never collects a full second, and one that ends after
// 300 ms is gone before it could have passed.
const FailingTrial kFailingTrials[] = {
    {"ExitsAtOnce", {{"exit_at_start", 5}}, "程序退出 / Process exited: exit status 5"},
    {"ReportsTheOldVersion",
     {{"report_version", "1.0.0"}},
     "HTTP=200 status=\"ok\" version=\"1.0.0\""},
    {"Redirects", {{"redirect", true}}, "last=HTTP=302"},
    {"Answers500", {{"status_code", 500}}, "last=HTTP=500"},
    {"Flaps", {{"flap_ms", 400}}, "required_stable=1s"},
    {"ExitsDuringTheTrial", {{"exit_after_ms", 300}}, "程序退出 / Process exited: exit status 3"},
};

// One case per test: a trial plus a rollback takes seconds, many more under Wine on a busy machine.
class FailedTrial : public ::testing::TestWithParam<FailingTrial> {};

// Three releases are installed so that a rollback which also moved the previous entry would show.
// With only two, that entry would be empty before and after.
TEST_P(FailedTrial, RollsBackToTheCurrentRelease) {
  const FailingTrial& c = GetParam();
  Installation install;
  const auto previous = install.addRelease("candidate-0", "0.9.0");
  const auto current = install.addRelease("candidate-1", "1.0.0");
  const auto pending = install.addRelease("candidate-2", "1.1.0", c.config);
  install.saveState(current, previous, pending);

  auto launcher = install.startLauncher();
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(eventually([&] { return install.result().has_value(); }, 60s))
      << readAll(install.stderrPath());
  const auto result = *install.result();
  EXPECT_EQ(result.Status, "failed");
  // The reason is put together from a fixed opening, which says that the old release is back, and
  // the cause of the failed trial, which differs from case to case and is looked up separately.
  EXPECT_TRUE(result.Reason.starts_with(
      "更新失败，旧版已恢复并通过健康检查 / Update failed; previous release restored: "))
      << result.Reason;
  EXPECT_NE(result.Reason.find(c.reasonPart), std::string::npos) << result.Reason;
  EXPECT_EQ(result.OldVer, "1.0.0");
  EXPECT_EQ(result.NewVer, "1.1.0");

  const auto state = install.state();
  EXPECT_EQ(state.Current.Dir, current.Dir);
  ASSERT_TRUE(state.Previous);
  // Only a commit moves the current release to the previous place. After a failed trial,
  // candidate-0 is still there and candidate-1 is still current.
  EXPECT_EQ(state.Previous->Dir, previous.Dir);
  EXPECT_FALSE(state.Pending);
  // The started marker stays behind without a confirmed one. This pair tells a release that was
  // tried and failed from one that was never tried.
  EXPECT_TRUE(fs::exists(install.releaseDir(pending) + "/.trial-started"));
  EXPECT_FALSE(fs::exists(install.releaseDir(pending) + "/.trial-confirmed"));
  EXPECT_TRUE(install.runningFrom(pending).empty());
  // Read once, without polling: the result claims that the old release passed its health check, so
  // it must be answering already.
  EXPECT_EQ(install.healthyVersion(), "1.0.0");
  // A wait of zero only asks whether the process has ended. No value means that it is still
  // running.
  EXPECT_FALSE(launcher->waitExit(0ms)) << "the launcher supervises the restored release";
  const std::string log = readAll(install.logPath());
  EXPECT_NE(log.find("试启动失败，准备恢复旧版 / Trial failed: "), std::string::npos) << log;
}

// The names from the table make the cases readable and selectable, as in
// LauncherTrial/FailedTrial.RollsBackToTheCurrentRelease/Flaps.
INSTANTIATE_TEST_SUITE_P(LauncherTrial, FailedTrial, ::testing::ValuesIn(kFailingTrials),
                         [](const auto& info) { return std::string(info.param.name); });

// Both releases are broken, in different ways: the pending one ends at once with 4, and the
// current one runs but answers 503. The different failures make it clear which part of the reason
// speaks of which release.
TEST(LauncherTrial, UnhealthyRollbackIsReportedAndStillSupervised) {
  Installation install;
  const auto current = install.addRelease("candidate-1", "1.0.0", {{"status_code", 503}});
  const auto pending = install.addRelease("candidate-2", "1.1.0", {{"exit_at_start", 4}});
  install.saveState(current, std::nullopt, pending);

  auto launcher = install.startLauncher();
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(eventually([&] { return install.result().has_value(); }));
  const auto result = *install.result();
  EXPECT_EQ(result.Status, "failed");
  EXPECT_TRUE(
      result.Reason.starts_with("更新失败: 程序退出 / Process exited: exit status 4；"
                                "旧版恢复未通过健康检查 / Rollback unhealthy: 版本 1.0.0 "
                                "未通过持续健康检查"))
      << result.Reason;
  // The reason ends with the directory as the state stores it, not with the full path that
  // releaseDir gives.
  EXPECT_TRUE(result.Reason.ends_with("; release=" + current.Dir)) << result.Reason;
  EXPECT_FALSE(install.state().Pending);
  // There is no further release to turn to, so the launcher stays with the unhealthy one instead
  // of leaving nothing running.
  EXPECT_FALSE(launcher->waitExit(0ms));
}

TEST(LauncherTrial, PendingReleaseWhoseTrialWasInterruptedIsDropped) {
  Installation install;
  const auto current = install.addRelease("candidate-1", "1.0.0");
  const auto pending = install.addRelease("candidate-2", "1.1.0");
  install.saveState(current, std::nullopt, pending);
  // A launcher that died mid-trial left the marker and its release process behind.
  std::ofstream(install.releaseDir(pending) + "/.trial-started") << "trial started\n";
  // This process is not a child of the launcher started below, which therefore has no handle to it
  // and must find it by itself before it can stop it.
  auto orphan = testing_support::ChildProcess::start(install.releaseDir(pending) + "/zembrick.exe");
  ASSERT_TRUE(orphan);
  // Its start is on record before the launcher comes, however fast the launcher stops it.
  ASSERT_TRUE(eventually([&] {
    return install.runningFrom(pending).size() == 1 && install.starts(pending).size() == 1;
  }));

  auto launcher = install.startLauncher();
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(eventually([&] { return install.result().has_value(); }));
  EXPECT_EQ(install.result()->Status, "failed");
  EXPECT_NE(install.result()->Reason.find("上次试启动中断 / Previous trial was interrupted"),
            std::string::npos);
  EXPECT_TRUE(install.runningFrom(pending).empty()) << "the leftover process was stopped";
  EXPECT_FALSE(install.state().Pending);
  EXPECT_EQ(install.healthyVersion(), "1.0.0");
  // The one record is the leftover process's own. A second one would mean that the launcher had
  // started the interrupted release again.
  EXPECT_TRUE(install.starts(pending).size() == 1) << "the interrupted release is not started";
}

// Another program answering on the health port as the pending version: the fixture application
// run from a folder that holds no release. Ends with the object.
std::optional<testing_support::ChildProcess> startForeignListener(const Installation& install,
                                                                  const std::string& version) {
  const std::string folder = install.root() + "/foreign";
  fs::create_directories(folder);
  fs::copy_file(testing_support::binPath("fixture-app"), folder + "/foreign.exe",
                fs::copy_options::overwrite_existing);
  // With the pending version and the health port, the answers look just like those of the release.
  // What remains to tell the two apart is the process that owns the socket.
  std::ofstream(folder + "/fixture.json")
      << Json{{"version", version}, {"port", install.port()}}.dump();
  auto foreign = testing_support::ChildProcess::start(folder + "/foreign.exe");
  // A program that starts but never answers is given up here, while a failed start falls through
  // to the return below. Callers get an empty value in both cases and need only one check.
  if (foreign && !install.waitHealthy(version)) return std::nullopt;
  return foreign;
}

// A release that never listens must not pass on another program's answers, whether that program
// was there before the trial started or came up during it.
TEST(LauncherTrial, AnswersFromAnotherProgramDoNotPassTheTrial) {
  // The order of the cases matters: the skip further down leaves the whole test, so the case that
  // may be skipped has to come last.
  const struct {
    const char* name;
    bool beforeTheTrial;
    const char* reasonPart;
  } cases[] = {
      {"before", true, "已被其他程序占用 / Health port "},
      {"during", false, "answer not from the release's process PID="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    const auto current = install.addRelease("candidate-1", "1.0.0");
    // The pending release runs but does not listen, so every healthy answer during its trial comes
    // from the other program.
    const auto pending = install.addRelease("candidate-2", "1.1.0", {{"silent", true}});
    install.saveState(current, std::nullopt, pending);
    // Declared outside the branches so that the other program lives until the end of the case.
    // Held inside a branch, it would end there and free the port too early.
    std::optional<testing_support::ChildProcess> foreign;
    if (c.beforeTheTrial) {
      auto started = startForeignListener(install, "1.1.0");
      ASSERT_TRUE(started);
      foreign.emplace(std::move(*started));
    }

    auto launcher = install.startLauncher();
    ASSERT_TRUE(launcher);
    if (!c.beforeTheTrial) {
      // Once the pending release has a start record, the launcher's look at the free port is over.
      // A listener started now appears during the trial, which is the other case.
      ASSERT_TRUE(eventually([&] { return !install.starts(pending).empty(); }));
      auto started = startForeignListener(install, "1.1.0");
      ASSERT_TRUE(started);
      foreign.emplace(std::move(*started));
      const auto listeners = platform::loopbackListeners(install.port());
      if (listeners && !listeners->empty() && !(*listeners)[0].owners) {
        GTEST_SKIP() << "Wine 8 names no socket's owner (GetExtendedTcpTable answers 0), so only "
                        "the free port before the start can be checked here";
      }
    }
    ASSERT_TRUE(eventually([&] { return install.result().has_value(); }, 60s))
        << readAll(install.stderrPath());
    const auto result = *install.result();
    EXPECT_EQ(result.Status, "failed");
    EXPECT_NE(result.Reason.find(c.reasonPart), std::string::npos) << result.Reason;
    const auto state = install.state();
    // The other program still holds the health port, so the checks keep to the state, the markers
    // and the processes and do not ask which version answers.
    EXPECT_EQ(state.Current.Dir, current.Dir);
    EXPECT_FALSE(state.Pending);
    EXPECT_FALSE(fs::exists(install.releaseDir(pending) + "/.trial-confirmed"));
    EXPECT_TRUE(install.runningFrom(pending).empty());
  }
}

// What a release starts counts as the release: a server that answers from a child it started.
TEST(LauncherTrial, AReleaseServingFromItsChildPasses) {
  Installation install;
  const auto current = install.addRelease("candidate-1", "1.0.0");
  const auto pending = install.addRelease("candidate-2", "1.1.0", {{"listen_in_child", true}});
  install.saveState(current, std::nullopt, pending);

  // Two program starts before the release answers: under Wine on a busy machine they can outlast
  // the short trial limit, so this healthy release gets a longer one (it passes once stable).
  std::string timings = kFastTimings;
  // The 14 is the length of the text being replaced, trial_limit=4s, and has to change with it. If
  // the shared timings no longer held that text, find would give npos and replace would throw, so
  // the test would fail instead of running with the short limit.
  timings.replace(timings.find("trial_limit=4s"), 14, "trial_limit=20s");
  auto launcher = install.startLauncher({}, {{"ORVANE_TEST_HEALTH_WINDOW", timings}});
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(eventually([&] { return install.result().has_value(); }, 60s))
      << readAll(install.stderrPath());
  EXPECT_EQ(install.result()->Status, "success") << install.result()->Reason;
  EXPECT_EQ(install.state().Current.Dir, pending.Dir);
}

}  // namespace
}  // namespace launcher_test

// The isolated update end to end: the fixture application as the running service, real zip
// packages, the real updater installing itself as the launcher and the launcher's real trial.
#include <gtest/gtest.h>

#include <functional>

#include "tests/updater/isolated_install.h"
#include "updater/coordination/single_instance.h"
#include "updater/launcher/identity.h"
#include "updater/procs/maintenance.h"

namespace isolated_test {
namespace {

// Runs the real updater on throwaway installations, either through the running fixture service or
// as a child of the test, and checks what it leaves: exit code, result file, ready.json, log,
// release state and the version answering on the health port. The cases cover held locks, refusals
// before the handoff, failures after it, and completed switches with a rollback. A test that
// starts the updater itself plays the service's part: it passes the handoff folder and, for a
// handoff already agreed, puts "accepted" there first. The text below is what ready.json carries
// when a lock was held and no result was written.
constexpr const char* kPreparationFailed =
    "更新器准备失败，请检查 updater.log / Updater preparation failed; see updater.log";

// Searching backwards from position 0 can match only at index 0, so the rest of the text is never
// scanned.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Every "ready.json" below dir.
std::vector<std::string> readyReports(const std::string& dir) {
  // Called with the base folder, this covers the handoff folders as well as the root, so a report
  // in an unexpected place is found too.
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename() == "ready.json") found.push_back(entry.path().string());
  }
  return found;
}

TEST(IsolatedFlow, HandInstalledProgramTakesTwoUpdatesThenRollsBackAnUnhealthyOne) {
  Installation install;
  install.startService("1.0.0");

  // First update: the hand-installed program becomes the legacy baseline.
  const std::string first = install.writePackage("2.0.0");
  ASSERT_EQ(install.updateThroughService({"1.0.0", "2.0.0"}, 1), 0) << install.log();
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(install.ready(1), Json({{"ready", true}}));
  EXPECT_TRUE(fs::exists(install.handoffDir(1) + "/accepted"));
  ASSERT_TRUE(install.result());
  EXPECT_EQ(install.result()->Status, "success");
  EXPECT_EQ(install.result()->OldVer, "1.0.0");
  EXPECT_EQ(install.result()->NewVer, "2.0.0");
  // The root's zembrick.exe now has the updater's own bytes, so the answer on the health port
  // below has to come from a release folder.
  EXPECT_TRUE(install.rootIsLauncher());
  EXPECT_TRUE(install.waitHealthy("2.0.0"));
  auto state = install.state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Exe, "zembrick.exe");
  // Release folders are kept in the system's own separators.
  EXPECT_TRUE(
      startsWith(fs::path(state->Current.Dir).generic_string(), ".updates/releases/candidate-"))
      << state->Current.Dir;
  EXPECT_EQ(state->Current.Version, "2.0.0");
  EXPECT_FALSE(state->Current.Legacy);
  ASSERT_TRUE(state->Previous);
  EXPECT_TRUE(
      startsWith(fs::path(state->Previous->Dir).generic_string(), ".updates/releases/baseline-"))
      << state->Previous->Dir;
  EXPECT_EQ(state->Previous->Version, "1.0.0");
  EXPECT_TRUE(state->Previous->Legacy);
  // Nothing is pending once the trial has been decided, whether the new release was kept or, as in
  // the third update, rolled back.
  EXPECT_FALSE(state->Pending);
  EXPECT_TRUE(state->LauncherInstalled);
  EXPECT_EQ(state->HealthPort, install.port());
  EXPECT_EQ(state->HealthPath, "/api/health");
  // The launcher has taken over the program's name in the root, so the baseline folder is where
  // the hand-installed program and page must survive for a rollback.
  const std::string baseline = install.root() + "/" + state->Previous->Dir;
  EXPECT_EQ(readAll(baseline + "/zembrick.exe"), Installation::fixtureProgram());
  EXPECT_EQ(readAll(baseline + "/admin/dist/index.html"), "hand-installed page 1.0.0");
  // Remembered because the next update must turn this very folder into Previous.
  const std::string secondRelease = state->Current.Dir;

  // Second update, asked for by the release the launcher now runs.
  install.writePackage("3.0.0");
  // The request goes to whichever program answers on the port, here release 2.0.0. Handoff number
  // 2 keeps its reports and exit code apart from the first run's.
  ASSERT_EQ(install.updateThroughService({"2.0.0", "3.0.0"}, 2), 0) << install.log();
  EXPECT_EQ(install.result()->Status, "success");
  EXPECT_TRUE(install.waitHealthy("3.0.0"));
  state = install.state();
  ASSERT_TRUE(state && state->Previous);
  EXPECT_EQ(state->Current.Version, "3.0.0");
  // The 2.0.0 folder moves from Current to Previous by reference, and Previous no longer names the
  // 1.0.0 baseline.
  EXPECT_EQ(state->Previous->Dir, secondRelease);
  EXPECT_EQ(state->Previous->Version, "2.0.0");
  const std::string thirdRelease = state->Current.Dir;

  // Third update: the new release never answers healthy and the launcher brings 3.0.0 back.
  install.writePackage("4.0.0", {{"status_code", 500}});
  ASSERT_EQ(install.updateThroughService({"3.0.0", "4.0.0"}, 3), 6) << install.log();
  ASSERT_TRUE(install.result());
  EXPECT_EQ(install.result()->Status, "failed");
  EXPECT_EQ(install.result()->NewVer, "4.0.0");
  EXPECT_TRUE(install.waitHealthy("3.0.0"));
  state = install.state();
  ASSERT_TRUE(state);
  // The rollback goes back to the existing 3.0.0 folder, not to a fresh copy of it.
  EXPECT_EQ(state->Current.Dir, thirdRelease);
  EXPECT_FALSE(state->Pending);
  // The log shows the path with the system's own separators, so the expected text is converted
  // too. It stops after "candidate-" because the rest of the name differs from run to run.
  const std::string candidates =
      (fs::path(install.root()) / ".updates/releases/candidate-").make_preferred().string();
  EXPECT_NE(install.log().find("候选版本已准备，启动器将执行试启动和必要的回退: " + candidates),
            std::string::npos);
}

TEST(IsolatedFlow, CancelledHandoffLeavesTheServiceRunning) {
  Installation install;
  install.startService("1.0.0");
  const std::string package = install.writePackage("2.0.0");

  // The third value is UpdateCall's answer; without it the fixture would accept.
  EXPECT_EQ(install.updateThroughService({"1.0.0", "2.0.0", "cancel"}, 1), 2) << install.log();
  EXPECT_FALSE(fs::exists(package));
  // ready stays true although the run fails: preparation had succeeded and the cancellation came
  // only afterwards.
  EXPECT_EQ(install.ready(1), Json({{"ready", true}}));
  ASSERT_TRUE(install.result());
  EXPECT_EQ(install.result()->Status, "failed");
  EXPECT_EQ(install.result()->Reason, "更新交接已取消 / Update handoff cancelled");
  EXPECT_TRUE(updater::processAlive(install.service()->pid()));
  EXPECT_EQ(install.healthyVersion(), "1.0.0");
  EXPECT_FALSE(install.rootIsLauncher());
  EXPECT_EQ(install.rootStarts(), 1u);  // nothing restarted next to the running service
  EXPECT_NE(install.log().find("更新中止，保留旧程序 / Update aborted: 更新交接已取消 / Update "
                               "handoff cancelled"),
            std::string::npos);
}

TEST(IsolatedFlow, WithoutHandoffFolderNothingIsReportedOrAwaited) {
  Installation install;
  install.startService("1.0.0");
  install.writePackage("2.0.0");
  // The service's pid is passed but no --handoff-dir, so the updater has nowhere to report and
  // nobody to wait for.
  auto args = install.updaterArgs("1.0.0", "2.0.0");
  args.push_back("--parent-pid=" + std::to_string(install.service()->pid()));

  // A handoff wait would outlast the run; the service that never exits is ended by force.
  const std::string timings = std::string(kFastUpdaterTimings) +
                              ",handoff_wait=600s,parent_graceful=200ms,parent_forced=2s";
  ASSERT_EQ(install.runUpdater(args, timings), 0) << install.log();
  EXPECT_TRUE(readyReports(install.base()).empty());
  // The service runs from inside the root, which is why it may be ended by force. The last test
  // covers a process outside it.
  EXPECT_FALSE(updater::processAlive(install.service()->pid()));
  EXPECT_EQ(install.result()->Status, "success");
  EXPECT_TRUE(install.waitHealthy("2.0.0"));
}

// A complete release folder of version at dir, as a prepared candidate.
void writeRelease(const std::string& dir, const std::string& version) {
  Installation::writeFile(dir + "/update-manifest.json",
                          Json({{"layout", "isolated-v1"},
                                {"data_compatibility", "backward-compatible"},
                                {"version", version},
                                {"exe", "zembrick.exe"}})
                              .dump());
  Installation::writeFile(dir + "/zembrick.exe", Installation::fixtureProgram());
  // A prepared folder is not unpacked from a zip entry with mode 0755, so the right to execute has
  // to be set here.
  fs::permissions(dir + "/zembrick.exe", fs::perms::owner_all);
  Installation::writeFile(dir + "/admin/dist/index.html", "page " + version);
}

TEST(IsolatedFlow, RefusalsBeforeTheHandoffKeepTheServiceAndReportNotReady) {
  struct Case {
    const char* name;
    // The flags are appended after the usual ones and may repeat them. The cases count on the
    // later value winning, as with a second --health-port 0.
    std::function<std::vector<std::string>(Installation&)> arrange;  // answers extra flags
    int code;
    std::string reason;  // the start of the result's reason
  };
  const std::vector<Case> cases = {
      {"prepared folder outside the releases folder",
       [](Installation& i) -> std::vector<std::string> {
         // The release is complete, so its place outside the root is the only reason to refuse it.
         writeRelease(i.base() + "/outside", "2.0.0");
         return {"--prepared-dir", i.base() + "/outside"};
       },
       2, "候选版本目录非法 / Invalid candidate directory"},
      {"prepared folder one level too deep",
       [](Installation& i) -> std::vector<std::string> {
         // This one does lie below the releases folder, but not directly in it.
         const std::string dir = i.root() + "/.updates/releases/group/candidate-9";
         writeRelease(dir, "2.0.0");
         return {"--prepared-dir", dir};
       },
       2, "候选版本目录非法 / Invalid candidate directory"},
      {"installation protected",
       [](Installation& i) -> std::vector<std::string> {
         // The file is empty: its presence alone protects the folder.
         Installation::writeFile(i.root() + "/.update-locked", "");
         return {};
       },
       9, "目录受更新保护 / Installation is update-protected"},
      {"package of another version",
       [](Installation& i) -> std::vector<std::string> {
         // Only the file name and the flags say 2.0.1; the manifest inside still says 2.0.0.
         fs::rename(i.zipPath("2.0.0"), i.zipPath("2.0.1"));
         return {"--new-ver", "2.0.1", "--zip", i.zipPath("2.0.1")};
       },
       2, "更新版本不一致 / Release version mismatch"},
      {"no health endpoint",
       [](Installation&) -> std::vector<std::string> {
         return {"--health-port", "0"};
       },
       2, "安全更新必须配置健康检查 / Safe updates require a health endpoint"},
      {"health port out of range",
       [](Installation&) -> std::vector<std::string> {
         return {"--health-port", "70000"};
       },
       2, "探活端口超出 1–65535: 70000 / Health port outside 1-65535: 70000"},
      {"manifest health port beyond the integer range",
       [](Installation& i) -> std::vector<std::string> {
         // Cut to 32 bits, this number would become the real port again: with port 50000 it is
         // 4295017296, whose low 32 bits are 50000. A careless narrowing would therefore pass the
         // range check. The flag's 0 leaves the port to the manifest, and the expected reason
         // stops before the number because the port varies.
         i.writePackage("2.0.0", {}, {{"health_port", (int64_t(1) << 32) + i.port()}});
         return {"--health-port", "0"};
       },
       2, "探活端口超出 1–65535: "},
      {"empty old version",
       [](Installation&) -> std::vector<std::string> {
         return {"--old-ver", ""};
       },
       3, "invalid release directory"},
      {"start arguments not a list of texts",
       [](Installation&) -> std::vector<std::string> {
         // Valid JSON of the wrong kind, so the check for a list has to refuse it, not the parser.
         return {"--app-args", R"({"a":1})"};
       },
       2, "启动参数必须是文本数组 / app-args must be a JSON array of texts"},
      {"package without the isolated contract",
       [](Installation& i) -> std::vector<std::string> {
         // Replaces the package already written at the same path.
         i.writePackage("2.0.0", {}, {{"layout", "flat"}});
         return {};
       },
       2, "更新包不支持安全更新或数据库向后兼容"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    install.startService("1.0.0");
    install.writePackage("2.0.0");
    auto args = install.updaterArgs("1.0.0", "2.0.0");
    // Runs after the package exists and the service answers, so a case can rename or rewrite the
    // zip or add files to the root.
    const auto extra = c.arrange(install);
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--parent-pid=" + std::to_string(install.service()->pid()));
    args.push_back("--handoff-dir=" + install.handoffDir(1));
    fs::create_directories(install.handoffDir(1));

    EXPECT_EQ(install.runUpdater(args), c.code) << install.log();
    const auto result = install.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Status, "failed");
    // Only the start is compared, since some reasons go on with details that change from run to
    // run.
    EXPECT_TRUE(startsWith(result->Reason, c.reason)) << result->Reason;
    const Json ready = install.ready(1);
    EXPECT_EQ(ready.value("ready", true), false) << ready.dump();
    // The waiting service is told the same reason that the result file records.
    EXPECT_EQ(ready.value("error", ""), result->Reason);
    // The package must be gone under whichever name it had; 2.0.1 exists only in the case that
    // renames it.
    for (const auto& zip : {install.zipPath("2.0.0"), install.zipPath("2.0.1")}) {
      EXPECT_FALSE(fs::exists(zip)) << zip;
    }
    EXPECT_TRUE(updater::processAlive(install.service()->pid()));
    EXPECT_FALSE(install.rootIsLauncher());
    // The single start is the service's own, so no second copy was launched beside it.
    EXPECT_EQ(install.rootStarts(), 1u);
  }
}

TEST(IsolatedFlow, HeldLocksStopItBeforeAnyResultIsWritten) {
  struct Case {
    const char* name;
    // The lock is held by the test process while the updater runs as a child, so the updater meets
    // it as someone else's.
    std::function<std::function<void()>(const std::string& root)> hold;  // answers the release
    int code;
    std::string logLine;
  };
  const std::vector<Case> cases = {
      {"another update holds the transaction mutex",
       [](const std::string& root) -> std::function<void()> {
         // Capturing a shared_ptr keeps the lock alive after this lambda returns and keeps the
         // returned function copyable, which std::function requires. The "-Update" name is
         // separate from the launcher's own identity, which the next test holds.
         auto held = std::make_shared<base::Result<updater::SingleInstance>>(
             updater::AcquireSingleInstance(updater::launcherIdentity(root) + "-Update"));
         EXPECT_TRUE(*held);
         return [held] { held->value().release(); };
       },
       8, "更新事务互斥失败 / Update transaction lock failed: 程序实例已在运行"},
      {"another installer maintains the folder",
       [](const std::string& root) -> std::function<void()> {
         auto held = std::make_shared<base::Result<updater::maintenanceRelease>>(
             updater::beginInstallMaintenance(root));
         EXPECT_TRUE(*held);
         return [held] { held->value().release(); };
       },
       11, "维护状态失败 / Maintenance failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    const std::string package = install.writePackage("2.0.0");
    // Stands for another run's result. It must survive byte for byte, because an updater that did
    // not get the lock may not write over it.
    Installation::writeFile(install.root() + "/update-result.json", "{\"status\":\"earlier\"}");
    const auto release = c.hold(install.root());
    auto args = install.updaterArgs("1.0.0", "2.0.0");
    args.push_back("--handoff-dir=" + install.handoffDir(1));
    fs::create_directories(install.handoffDir(1));

    EXPECT_EQ(install.runUpdater(args), c.code) << install.log();
    // The exit code above is checked with EXPECT, so a wrong one still reaches this release.
    release();
    EXPECT_NE(install.log().find(c.logLine), std::string::npos) << install.log();
    EXPECT_EQ(readAll(install.root() + "/update-result.json"), "{\"status\":\"earlier\"}");
    EXPECT_EQ(install.ready(1), Json({{"ready", false}, {"error", kPreparationFailed}}));
    EXPECT_FALSE(fs::exists(package));
    // No release folder was started either: the locks come before any work in the root.
    EXPECT_FALSE(fs::exists(install.root() + "/.updates"));
  }
}

TEST(IsolatedFlow, AfterTheHandoffFailuresRestartTheProgramOnlyWhenTheServiceIsGone) {
  struct Case {
    const char* name;
    bool withService;
    std::vector<std::string> extra;
    int code;
    std::string reason;
    size_t rootStarts;  // starts of the program in the root, the service's own included
  };
  // Both cases expect one start for different reasons. With a service, it is the service's own,
  // still running. Without one, nothing ran before the updater, so it is the updater bringing the
  // old program back after its failure.
  const std::vector<Case> cases = {
      {"systemd service named",
       true,
       {"--systemd-service", "zembrick"},
       12,
       "Windows 不支持 systemd 服务 \"zembrick\"",
       1},
      {"an earlier launcher still runs", false, {}, 10, "程序实例已在运行", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    if (c.withService) install.startService("1.0.0");
    install.writePackage("2.0.0");
    // Held in both cases, yet the expected codes differ: 12 for the named service and 10 for the
    // lock. The service name must therefore be refused before the wait for the launcher can fail.
    auto launcher = updater::AcquireSingleInstance(updater::launcherIdentity(install.root()));
    ASSERT_TRUE(launcher);
    auto args = install.updaterArgs("1.0.0", "2.0.0");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    if (c.withService) args.push_back("--parent-pid=" + std::to_string(install.service()->pid()));
    // The service has already accepted.
    args.push_back("--handoff-dir=" + install.handoffDir(1));
    // writeFile also creates the handoff folder. With the answer in place before the updater
    // starts, the handoff wait has nothing left to wait for.
    Installation::writeFile(install.handoffDir(1) + "/accepted", "");

    // The lock is not released during the run, so the wait for the old launcher is cut from 5s to
    // 300ms.
    EXPECT_EQ(install.runUpdater(args, std::string(kFastUpdaterTimings) + ",launcher_exit=300ms"),
              c.code)
        << install.log();
    launcher->release();
    ASSERT_TRUE(install.result());
    EXPECT_EQ(install.result()->Status, "failed");
    EXPECT_TRUE(startsWith(install.result()->Reason, c.reason)) << install.result()->Reason;
    // The failure comes after the handoff, so the earlier report of readiness stands and only the
    // result file tells of it.
    EXPECT_EQ(install.ready(1), Json({{"ready", true}}));
    EXPECT_FALSE(install.rootIsLauncher());
    EXPECT_TRUE(install.waitHealthy("1.0.0"));
    EXPECT_EQ(install.rootStarts(), c.rootStarts);
    const auto state = install.state();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->Pending);
    // The state already exists at this point, but it still names the hand-installed program as
    // current.
    EXPECT_TRUE(state->Current.Legacy);
  }
}

TEST(IsolatedFlow, PreparedCandidateRunsWithTheServiceStartArguments) {
  Installation install;
  install.writePackage("2.0.0");
  const std::string candidate = install.root() + "/.updates/releases/candidate-prepared";
  writeRelease(candidate, "2.0.0");
  // writeRelease leaves this file out, and the candidate needs it to answer on the installation's
  // port.
  Installation::writeFile(candidate + "/internal/fixture.json",
                          install.fixtureConfig("2.0.0").dump());
  auto args = install.updaterArgs("1.0.0", "2.0.0");
  // Given through a link, as the application may name it, where tests can make one.
  const std::string link = install.base() + "/prepared-link";
  // Where no link can be made the real path is used, so the rest of the test still runs.
  const std::string given = testsupport::makeSymlink(candidate, link, true) ? link : candidate;
  args.insert(args.end(),
              {"--prepared-dir", given, "--app-args", R"(["--mode","demo","two words"])"});

  ASSERT_EQ(install.runUpdater(args), 0) << install.log();
  EXPECT_TRUE(install.waitHealthy("2.0.0"));
  const auto state = install.state();
  ASSERT_TRUE(state);
  // The state must name the real folder below the root, not the link it was given through.
  EXPECT_EQ(fs::path(state->Current.Dir).generic_string(), ".updates/releases/candidate-prepared");
  // "two words" has to arrive as one argument, which shows that the list is not joined and split
  // again at spaces.
  EXPECT_EQ(state->Args, (std::vector<std::string>{"--mode", "demo", "two words"}));
  std::vector<std::string> releases;
  for (const auto& entry : fs::directory_iterator(install.root() + "/.updates/releases")) {
    releases.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(releases.size(), 2u);  // the prepared folder and the baseline, nothing unpacked
  // The file holds one JSON text per start. Parsing it whole works only for a single line, so a
  // second start of the candidate would make this throw.
  const Json start = Json::parse(readAll(candidate + "/fixture-starts.jsonl"));
  EXPECT_EQ(start["args"], Json({"--mode", "demo", "two words"}));
}

TEST(IsolatedFlow, ProcessOutsideTheInstallationIsWaitedForButNeverEnded) {
  Installation install;
  install.writePackage("2.0.0");
  testing_support::ChildProcess::Options sleeping;
  // The sleep of 60s far outlasts the shortened waits, so if the process is gone afterwards, it
  // was ended by the updater.
  sleeping.setEnv = {{"TEST_CHILD_MODE", "sleep"}, {"TEST_CHILD_SLEEP_MS", "60000"}};
  auto stranger =
      testing_support::ChildProcess::start(testing_support::binPath("test-child"), sleeping);
  ASSERT_TRUE(stranger);
  auto args = install.updaterArgs("1.0.0", "2.0.0");
  args.push_back("--parent-pid=" + std::to_string(stranger->pid()));
  args.push_back("--handoff-dir=" + install.handoffDir(1));
  Installation::writeFile(install.handoffDir(1) + "/accepted", "");

  // The updater waits 300ms for the process to leave by itself and then gives up with code 10
  // where it would otherwise use force.
  EXPECT_EQ(install.runUpdater(args, std::string(kFastUpdaterTimings) + ",parent_graceful=300ms"),
            10)
      << install.log();
  EXPECT_TRUE(updater::processAlive(stranger->pid()));
  ASSERT_TRUE(install.result());
  EXPECT_TRUE(install.result()->Reason.starts_with(
      "旧版主程序不在安装目录内，未强制终止 / Service process is outside the installation"))
      << install.result()->Reason;
  EXPECT_FALSE(install.rootIsLauncher());
  EXPECT_EQ(install.rootStarts(), 0u);  // the stranger still runs: nothing to stand in for
}

}  // namespace
}  // namespace isolated_test

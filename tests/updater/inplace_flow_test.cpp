// The in-place update end to end: the real updater over a real installation of the fixture
// application with real zip packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_names.h"
#include "platform/loopback_listeners.h"
#include "tests/updater/inplace_install.h"

namespace inplace_test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The installation after a successful update: the package's files, preserved paths as before.
void expectNewVersionWithPreservedPaths(const Installation& install, const Snapshot& before) {
  const fs::path& app = install.app();
  EXPECT_EQ(readFile(app / "web/index.html"), "new page");
  EXPECT_EQ(readFile(app / "web/new-only.js"), "new script");
  EXPECT_EQ(readFile(app / "lib/core.dat"), "new core");
  // The first test below logs tools/ among the package's preserve entries, yet the files directly
  // in that folder are replaced; only tools/adb/ keeps its old content.
  EXPECT_EQ(readFile(app / "tools/helper.sh"), "new helper");
  EXPECT_EQ(readFile(app / "tools/new-tool"), "new tool");
  // data/ itself is preserved only where file names ignore letter case: elsewhere "Data\" names
  // another folder. data/adb/ always is.
  const bool namesFoldCase = platform::fileNameKey("A") == "a";
  EXPECT_EQ(readFile(app / "data/user.txt"), namesFoldCase ? "old user data" : "package user data");
  // The comparison is with the snapshot from before the update, so a package file landing in a
  // preserved folder would fail it just as a lost file would.
  const Snapshot after = install.tree();
  for (const std::string prefix : {"mysql/", "tools/adb/", "data/adb/"}) {
    EXPECT_TRUE(sameTree(subtree(before, prefix), subtree(after, prefix))) << prefix;
  }
}

// After a rollback: byte for byte the installation from before, the old version running, and its
// backup gone with its work done.
void expectOldVersionBackAndHealthy(const Installation& install, const Snapshot& before) {
  EXPECT_TRUE(sameTree(before, install.tree()));
  EXPECT_TRUE(install.backups().empty()) << "backup left after a whole rollback";
  // The restarted program needs time before it answers, hence the polling. The body 1.0.0 shows
  // that the old version is answering and not a leftover new one.
  EXPECT_TRUE(eventually([&] {
    return install.health() == std::pair<int, std::string>{200, "1.0.0"};
  })) << "old version not healthy: "
      << install.health().first;
}

TEST(InPlaceFlow, HealthyNewVersionAnswering204IsKept) {
  Installation install;
  const Snapshot before = install.tree();
  // A 204 response has no body, so success has to be judged from the status alone; that is also
  // why health() yields an empty text further down.
  install.writePackage(install.packageEntries({{"status_code", 204}}));

  ASSERT_EQ(install.runUpdater(), 0) << install.log();

  const std::string log = install.log();
  EXPECT_TRUE(contains(log, "==== 开始更新 1.0.0 → 2.0.0 ====")) << log;
  EXPECT_TRUE(contains(log, "manifest: exe=zembrick.exe preserve=[tools/ Data\\] health=0")) << log;
  EXPECT_TRUE(contains(log, "已备份到 " + install.app().string() + ".backup_")) << log;
  EXPECT_TRUE(contains(log, " (204)")) << log;
  EXPECT_TRUE(contains(log, "探活成功，新版正常运行")) << log;
  EXPECT_TRUE(contains(log, "==== 更新完成 ====")) << log;
  const Json result = install.result();
  EXPECT_EQ(result["status"], "success");
  EXPECT_EQ(result["reason"], "");
  // The confirmation file belongs to success only: the test with a failing probe requires that it
  // be absent.
  EXPECT_TRUE(fs::exists(install.app() / ".update-confirmed"));
  EXPECT_TRUE(install.backups().empty()) << "backup left after success";
  EXPECT_FALSE(fs::exists(install.zipPath()));
  expectNewVersionWithPreservedPaths(install, before);

  EXPECT_EQ(install.health(), (std::pair<int, std::string>{204, ""}));
  const auto starts = install.starts();
  ASSERT_FALSE(starts.empty());
  // The last recorded start is the new version's. Its arguments name the version it replaced and
  // tell it to skip the update check.
  EXPECT_EQ(starts.back()["args"], Json({"--updated-from=1.0.0", "--skip-update-check"}));
}

TEST(InPlaceFlow, WithoutHealthPortANewVersionThatStaysUpIsKept) {
  Installation install;
  const Snapshot before = install.tree();
  install.writePackage(install.packageEntries());

  // Without a port there is nothing to probe, so the start alone decides. The log line checked
  // next shows that this path was taken rather than a probe that happened to pass.
  ASSERT_EQ(install.runUpdater({.withHealthPort = false}), 0) << install.log();

  EXPECT_TRUE(contains(install.log(), "未配置探活端口，跳过探活（认为启动即成功）"));
  EXPECT_EQ(install.result()["status"], "success");
  expectNewVersionWithPreservedPaths(install, before);
}

TEST(InPlaceFlow, ARelativeInstallDirIsUpdatedAndStartedFromItsOwnFolder) {
  Installation install;
  const Snapshot before = install.tree();
  install.writePackage(install.packageEntries());

  // A relative path changes its meaning with the working folder, so the backup, the unpacking and
  // the start must all still reach the same installation.
  ASSERT_EQ(install.runUpdater({.relativeInstallDir = true}), 0) << install.log();

  EXPECT_EQ(install.result()["status"], "success");
  EXPECT_TRUE(install.backups().empty()) << "backup left after success";
  expectNewVersionWithPreservedPaths(install, before);
  // The answer shows that the program was really started from the relative folder, beyond the
  // files being in place.
  EXPECT_EQ(install.health().first, 200);
}

TEST(InPlaceFlow, HealthFailingThroughTheProbeWindowRollsBack) {
  Installation install;
  const Snapshot before = install.tree();
  install.writePackage(install.packageEntries({{"status_code", 500}}));

  // The exit code tells how far an update got: 4 for failed unpacking, 5 for a new version that
  // does not stay up, 6 for a failed probe, and 7 when the rollback fails as well.
  ASSERT_EQ(install.runUpdater(), 6) << install.log();

  const std::string log = install.log();
  EXPECT_TRUE(contains(log, "次均失败")) << log;
  EXPECT_TRUE(contains(log, "[失败] 探活超时，回滚到旧版")) << log;
  EXPECT_TRUE(contains(log, "更新失败后旧版已自动启动 PID=")) << log;
  EXPECT_EQ(install.result()["status"], "failed");
  EXPECT_EQ(install.result()["reason"], "探活超时已回滚旧版");
  EXPECT_FALSE(fs::exists(install.app() / ".update-confirmed"));
  expectOldVersionBackAndHealthy(install, before);
}

TEST(InPlaceFlow, ANewVersionThatExitsAtOnceRollsBack) {
  Installation install;
  const Snapshot before = install.tree();
  install.writePackage(install.packageEntries({{"exit_at_start", 1}}));

  // Code 5 and not 6 means the early exit is noticed as a failed start, without waiting for the
  // probe window to run out.
  ASSERT_EQ(install.runUpdater(), 5) << install.log();

  EXPECT_TRUE(contains(install.log(), "[失败] 启动新版失败: ")) << install.log();
  EXPECT_TRUE(install.result()["reason"].get<std::string>().starts_with("启动失败已回滚: "));
  expectOldVersionBackAndHealthy(install, before);
}

TEST(InPlaceFlow, ExtractionFailingHalfWayRestoresTheInstallation) {
  Installation install;
  // A folder where the package has a file: the unpacking stops there, after other files.
  writeFile(install.app() / "lib/zz-blocked/inner", "in the way");
  // The snapshot is taken after the obstacle is created, so the rollback has to bring that folder
  // back too.
  const Snapshot before = install.tree();
  auto entries = install.packageEntries();
  entries.push_back(testsupport::zipFile("lib/zz-blocked", "cannot land"));
  install.writePackage(entries);

  ASSERT_EQ(install.runUpdater(), 4) << install.log();

  EXPECT_TRUE(contains(install.log(), "，开始回滚")) << install.log();
  const std::string reason = install.result()["reason"];
  EXPECT_TRUE(reason.starts_with("解压失败已回滚: ")) << reason;
  // The reason gives the path with the system's own separators, so the expected text is converted:
  // on Windows it becomes lib\zz-blocked.
  EXPECT_TRUE(contains(reason, fs::path("lib/zz-blocked").make_preferred().string())) << reason;
  expectOldVersionBackAndHealthy(install, before);
}

// A service that retries a bad package again and again: each rollback takes its backup with it,
// so nothing beside the installation grows.
TEST(InPlaceFlow, RepeatedFailedUpdatesLeaveNothingBehind) {
  const struct {
    const char* name;
    int code;
  } cases[] = {{"new version unhealthy", 6}, {"unpacking fails", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    // In the unpacking case the new version would answer 200, so the blocked entry is the only
    // thing that can make the update fail.
    auto entries = install.packageEntries({{"status_code", c.code == 6 ? 500 : 200}});
    if (c.code == 4) {
      writeFile(install.app() / "lib/zz-blocked/inner", "in the way");
      entries.push_back(testsupport::zipFile("lib/zz-blocked", "cannot land"));
    }
    // What lies beside the installation, the package and the updater's output aside.
    const auto besides = [&] {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(install.root())) {
        const std::string name = entry.path().filename().string();
        if (name != "update.zip" && name != "updater-stderr.log") names.push_back(name);
      }
      // Directory iteration has no defined order, so the names are sorted before the lists are
      // compared.
      std::sort(names.begin(), names.end());
      return names;
    };
    // Taken before the first attempt as the common reference. A backup left by any attempt would
    // appear as an extra name, even though its time stamp differs each run.
    const auto before = besides();
    // The same installation goes through all three attempts, so each rollback has to leave a state
    // from which the next update can start.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The package is written again for each attempt because an updater run can delete it.
      install.writePackage(entries);
      ASSERT_EQ(install.runUpdater(), c.code) << install.log();
      EXPECT_EQ(besides(), before) << "attempt " << attempt;
    }
  }
}

TEST(InPlaceFlow, AFailedRestoreKeepsTheBackupAndNamesIt) {
  if (!testsupport::modesLockOutTheirOwner()) {
    GTEST_SKIP() << "needs a folder its owner cannot change: a read-only folder on Windows still "
                    "lets its files go";
  }
  Installation install;
  // A read-only folder the rollback cannot empty, and a folder that stops the unpacking.
  writeFile(install.app() / "locked/f", "stays");
  // The mode is dropped once the file is inside. Without write permission on the folder, the file
  // in it cannot be deleted, which is what makes the rollback's cleaning fail.
  fs::permissions(install.app() / "locked", fs::perms(0555));
  writeFile(install.app() / "lib/zz-blocked/inner", "in the way");
  const Snapshot before = install.tree();
  auto entries = install.packageEntries();
  entries.push_back(testsupport::zipFile("lib/zz-blocked", "cannot land"));
  install.writePackage(entries);

  // The run must be unprivileged because root may delete files from a read-only folder, and the
  // rollback would then succeed.
  const int code = install.runUpdater({.unprivileged = true});
  // The folder is reopened before the first assertion, so the temporary tree can be removed even
  // when that assertion ends the test.
  fs::permissions(install.app() / "locked", fs::perms::owner_all, fs::perm_options::add);
  ASSERT_EQ(code, 7) << install.log() << install.stderrText();

  const auto backups = install.backups();
  ASSERT_EQ(backups.size(), 1u);
  // The reason is a chain in order of events: the unpacking error, the rollback error, then the
  // path of the kept backup. The opening differs from the text after a completed rollback, which
  // says that the old version was restored.
  const std::string reason = install.result()["reason"];
  EXPECT_TRUE(reason.starts_with("解压失败: ")) << reason;
  EXPECT_TRUE(contains(reason, "；回滚失败: 清理安装目录失败: ")) << reason;
  EXPECT_TRUE(reason.ends_with("；备份保留在 " + backups[0].string())) << reason;
  EXPECT_TRUE(contains(install.log(), "[严重] 回滚也失败: ")) << install.log();
  EXPECT_TRUE(contains(install.log(), "清理 locked 失败: ")) << install.log();
  // The kept backup is the whole installation from before.
  auto backupTree = snapshot(backups[0]);
  // The raw snapshot includes the fixture's record of its starts, which is not part of this
  // comparison.
  backupTree.erase("fixture-starts.jsonl");
  EXPECT_TRUE(sameTree(before, backupTree));
  // Nothing was started again.
  EXPECT_EQ(install.health().first, 0);
}

// Ends whatever runs from the folder at scope end.
struct StopProcessesFrom {
  fs::path folder;
  ~StopProcessesFrom() {
    const auto running = updater::findInstallProcesses(base::pathToUtf8(folder));
    if (!running) return;
    for (const auto& process : *running) (void)updater::terminateInstallProcess(process.pid);
  }
};

// Refusals before anything changes: the installation stays as it was, the package is consumed.
TEST(InPlaceFlow, RefusalsChangeNoFile) {
  const struct {
    std::string name;
    int code;
    std::string reasonStart;
    bool restarted;
  } cases[] = {
      {"update-locked", 9, "目录受更新保护，已阻止", true},
      {"platform-mismatch", 2, "更新包平台不匹配: 当前程序=", true},
      {"broken-zip", 2, "zip校验失败: ", true},
      {"systemd", 12, "停止 systemd 服务失败: Windows 不支持 systemd 服务 \"orvane\"", false},
      {"exe-climbs-out", 2, "更新包程序必须是安装目录内的文件名: ../Outside/zembrick.exe", true},
      {"exe-absolute", 2, "更新包程序必须是安装目录内的文件名: ", true},
      {"no-executable", 2,
       "更新包缺少程序文件: zembrick.exe / Package does not hold its executable", true},
      {"executable-preserved", 2, "更新包缺少程序文件: zembrick.exe", true},
      {"manifest-port-beyond-int", 2, "zip校验失败: 探活端口超出 1–65535: ", true},
      {"manifest-port-wraps", 2, "zip校验失败: 探活端口超出 1–65535: ", true},
      {"flag-port-beyond-int", 2, "探活端口超出 1–65535: ", true},
      {"manifest-over-1-mib", 2,
       "zip校验失败: 读取 manifest 失败: manifest 超过 1 MiB / manifest is larger than 1 MiB",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    UpdaterRun run;
    Json manifest = Json::object();
    // A healthy 2.0.0 beside the installation: what a manifest naming it would have started.
    const fs::path outside = install.root() / "Outside";
    writeFile(outside / "zembrick.exe", Installation::fixtureProgram(), 0755);
    writeFile(outside / "fixture.json",
              Json{{"version", "2.0.0"}, {"port", install.port()}}.dump());
    const StopProcessesFrom stopOutside{outside};
    if (c.name == "update-locked") writeFile(install.app() / ".update-locked", "");
    if (c.name == "platform-mismatch") manifest["exe"] = "brannock.exe";
    if (c.name == "systemd") run.extraArgs = {"--systemd-service", "orvane"};
    if (c.name == "exe-climbs-out") manifest["exe"] = "../Outside/zembrick.exe";
    if (c.name == "exe-absolute") manifest["exe"] = base::pathToUtf8(outside / "zembrick.exe");
    if (c.name == "executable-preserved") manifest["preserve"] = {"zembrick.exe"};
    // Without a flag the manifest's port is used: 2^32 + port and 2^16 + port name the real port
    // once cut to an int or to 16 bits.
    if (c.name == "manifest-port-beyond-int")
      manifest["health_port"] = (int64_t(1) << 32) + install.port();
    if (c.name == "manifest-port-wraps") manifest["health_port"] = 65536 + install.port();
    if (c.name.starts_with("manifest-port")) run.withHealthPort = false;
    if (c.name == "flag-port-beyond-int") {
      run.withHealthPort = false;
      run.extraArgs = {"--health-port", std::to_string((int64_t(1) << 32) + install.port())};
    }
    if (c.name == "manifest-over-1-mib") manifest["release_notes"] = std::string(1 << 20, 'x');
    const Snapshot before = install.tree();
    auto entries = install.packageEntries(Json::object(), manifest);
    // Only a manifest and data: the program started afterwards would be the old one.
    if (c.name == "no-executable") {
      std::erase_if(entries, [](const auto& e) { return e.name == "zembrick.exe"; });
    }
    install.writePackage(entries);
    if (c.name == "broken-zip") writeFile(install.zipPath(), "not a zip");

    EXPECT_EQ(install.runUpdater(run), c.code) << install.lastRunLog();

    const Json result = install.result();
    EXPECT_TRUE(result.is_object() && result.value("reason", "").starts_with(c.reasonStart))
        << result.dump();
    EXPECT_TRUE(contains(install.log(), "（未改动任何文件）") ||
                contains(install.log(), "未改动任何文件"))
        << install.log();
    EXPECT_TRUE(sameTree(before, install.tree()));
    EXPECT_TRUE(install.backups().empty());
    EXPECT_FALSE(fs::exists(install.zipPath()));
    EXPECT_EQ(contains(install.log(), "更新失败后旧版已自动启动"), c.restarted) << install.log();
  }
}

TEST(InPlaceFlow, ASecondUpdaterOnTheSameInstallationIsTurnedAway) {
  Installation install;
  // A new version answering 500 keeps the first updater busy probing, which leaves time for the
  // second to meet it.
  install.writePackage(install.packageEntries({{"status_code", 500}}));
  auto first = install.startUpdater();
  ASSERT_TRUE(first);
  // The backup line shows that the first updater is well into its work before the second one
  // starts; without this wait either could come first.
  ASSERT_TRUE(eventually([&] { return contains(install.log(), "已备份到 "); }));
  // The second updater gets its own package, so whatever it does with it on refusal cannot disturb
  // the one the first is using.
  const std::string secondZip = (install.root() / "second.zip").string();
  testsupport::writeZip(secondZip, install.packageEntries());
  testing_support::ChildProcess::Options options;
  options.args = {"--zip", secondZip,        "--install-dir", install.app().string(),
                  "--exe", install.exeFlag()};
  auto second = testing_support::ChildProcess::start(testing_support::binPath("updater"), options);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->waitExit(20s), 8);
  EXPECT_TRUE(contains(install.log(), "已有一个 updater 在运行，退出: ")) << install.log();
  // The first run still ends with its own probe failure, code 6, which shows that the refused
  // updater did not interrupt it.
  EXPECT_EQ(first->waitExit(60s), 6);
}

}  // namespace
}  // namespace inplace_test

namespace inplace_test {
namespace {

// Another program answering on the installation's health port as a healthy 2.0.0: the fixture
// application run from a folder beside the installation. Ends with the object.
std::optional<testing_support::ChildProcess> startForeignListener(const Installation& install) {
  const fs::path folder = install.root() / "Foreign";
  writeFile(folder / "foreign.exe", Installation::fixtureProgram(), 0755);
  writeFile(folder / "fixture.json", Json{{"version", "2.0.0"}, {"port", install.port()}}.dump());
  auto foreign = testing_support::ChildProcess::start(base::pathToUtf8(folder / "foreign.exe"));
  if (foreign && !eventually([&] { return install.health().first == 200; })) return std::nullopt;
  return foreign;
}

// Whether the system names who holds the sockets listening on the port.
bool socketOwnersNamed(int port) {
  const auto listeners = platform::loopbackListeners(port);
  return listeners &&
         std::ranges::all_of(*listeners, [](const auto& l) { return l.owners.has_value(); });
}
constexpr const char* kOwnersUnnamed =
    "Wine 8 names no socket's owner (GetExtendedTcpTable answers 0), so only the free port before "
    "the start can be checked here";

bool newVersionStarted(const Installation& install) {
  for (const Json& start : install.starts()) {
    if (start.is_object() && start["args"].dump().find("--updated-from=") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A health answer counts only from the version just started: not from a program already
// listening on the port, nor one that came up there later, nor one naming another version.
TEST(InPlaceFlow, HealthAnswersCountOnlyFromTheStartedVersion) {
  const struct {
    std::string name;
    Json config;  // of the new version
    int code;
    std::string reasonStart;
    std::string logged;
  } cases[] = {
      {"other-version",
       {{"report_version", "1.0.0"}},
       6,
       "探活超时已回滚旧版",
       "探活应答版本为 1.0.0，不是 2.0.0，不计入 / Health answer names version 1.0.0, not 2.0.0"},
      {"port-taken-before-start",
       {{"silent", true}},
       5,
       "启动失败已回滚: 探活端口 ",
       "已被其他程序占用 / Health port "},
      {"served-by-its-child", {{"listen_in_child", true}}, 0, "", "探活成功，新版正常运行"},
      // Last: skipped where the system names no socket's owner.
      {"foreign-after-start",
       {{"silent", true}},
       6,
       "探活超时已回滚旧版",
       "探活应答不是来自新版进程 PID="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    const Snapshot before = install.tree();
    install.writePackage(install.packageEntries(c.config));
    std::optional<testing_support::ChildProcess> foreign;
    if (c.name == "port-taken-before-start") {
      auto started = startForeignListener(install);
      ASSERT_TRUE(started);
      foreign.emplace(std::move(*started));
    }
    // Long enough for the other program to come up while the probe still asks.
    auto updater = install.startUpdater({.extraTimings = ",probe_limit=5s"});
    ASSERT_TRUE(updater);
    if (c.name == "foreign-after-start") {
      ASSERT_TRUE(eventually([&] { return newVersionStarted(install); }, 20s));
      auto started = startForeignListener(install);
      ASSERT_TRUE(started);
      foreign.emplace(std::move(*started));
      if (!socketOwnersNamed(install.port())) GTEST_SKIP() << kOwnersUnnamed;
    }
    const auto code = updater->waitExit(60s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, c.code) << install.lastRunLog();

    EXPECT_TRUE(contains(install.lastRunLog(), c.logged)) << install.lastRunLog();
    const Json result = install.result();
    EXPECT_TRUE(result.is_object() && result.value("reason", "").starts_with(c.reasonStart))
        << result.dump();
    if (c.code != 0) {
      EXPECT_TRUE(sameTree(before, install.tree()));
      EXPECT_TRUE(install.backups().empty());
    }
  }
}

}  // namespace
}  // namespace inplace_test

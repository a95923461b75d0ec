// Reconcile of the release state with the program the service really runs, against real
// processes and a real health endpoint.
#include <gtest/gtest.h>

#include "tests/updater/launcher_install.h"
#include "updater/coordination/single_instance.h"
#include "updater/launcher/identity.h"
#include "updater/launcher/reconcile.h"

namespace launcher_test {
namespace {

// Checks how reconcileRunningRelease brings the saved release state into line with the program
// that really runs. Each test builds a Reconcile, saves a state, starts the fixture application
// from a chosen folder and waits for its health answer, then reconciles and reads the state back
// from disk. A success moves the sequence on and drops the pending release; a refusal must leave
// both the file and the caller's state at the old sequence. The waits here are short, with 500ms
// of steady health required within 3s.
updater::LauncherTimings fastReconcile() {
  updater::LauncherTimings t;
  t.reconcileLimit = 3s;
  t.reconcileStable = 500ms;
  t.interval = 100ms;
  return t;
}

// Members are destroyed in reverse order, so the logger and the service go before the installation
// whose folder they use. The logger's initializer also reads install.root(), so install has to
// stay first.
struct Reconcile {
  Installation install;
  std::optional<testing_support::ChildProcess> service;
  std::unique_ptr<updater::updateLogger> log =
      updater::newLoggerAt(install.root() + "/logs", false);

  // Starts the service from program (a fixture copy) and waits until it answers.
  void run(const std::string& program, const std::string& version) {
    service.reset();
    if (auto started = testing_support::ChildProcess::start(program))
      service.emplace(std::move(*started));
    // An ASSERT in a helper ends only run(); the calling test records the failure and continues.
    ASSERT_TRUE(service);
    ASSERT_TRUE(install.waitHealthy(version));
  }
  updater::updateOptions options(const std::string& oldVersion) const {
    updater::updateOptions o;
    o.exe = "zembrick.exe";
    o.oldVersion = oldVersion;
    // The value is 0 when run() was not called, which is how the "service not running" case
    // reaches reconcile.
    o.parentPid = service ? service->pid() : 0;
    o.healthPort = install.port();
    o.healthPath = "/api/health";
    return o;
  }
  // The state is changed in place on success, so callers can compare their copy with the one on
  // disk.
  base::Result<void> reconcile(updater::releaseState& state, const std::string& oldVersion) {
    return updater::reconcileRunningRelease(install.root(), state, *log, options(oldVersion),
                                            fastReconcile());
  }
};

TEST(LauncherReconcile, ServiceRunningTheCurrentReleaseDropsThePendingOne) {
  Reconcile r;
  const auto previous = r.install.addRelease("candidate-0", "0.9.0");
  const auto current = r.install.addRelease("candidate-1", "1.0.0");
  const auto pending = r.install.addRelease("candidate-2", "1.1.0");
  auto state = r.install.saveState(current, previous, pending);
  r.run(r.install.releaseDir(current) + "/zembrick.exe", "1.0.0");

  const auto before = state.Sequence;
  ASSERT_TRUE(r.reconcile(state, "1.0.0")) << readAll(r.install.logPath());
  EXPECT_GT(state.Sequence, before);
  const auto saved = r.install.state();
  // The caller's copy and the file must agree on the new sequence, not merely both have grown.
  EXPECT_EQ(saved.Sequence, state.Sequence);
  EXPECT_EQ(saved.Current.Dir, current.Dir);
  // The current release stays the same here, so the previous one is kept and not replaced by it.
  EXPECT_EQ(saved.Previous->Dir, previous.Dir);
  EXPECT_FALSE(saved.Pending);
  // The running release also gets its confirmation marker, a file in its own folder with exactly
  // this text.
  EXPECT_EQ(readAll(r.install.releaseDir(current) + "/.trial-confirmed"), "confirmed\n");
  EXPECT_NE(readAll(r.install.logPath())
                .find("已核验运行版本并恢复更新状态，原版本文件全部保留 / Reconciled healthy "
                      "running release; all release files retained: version=1.0.0 PID=" +
                      std::to_string(r.service->pid())),
            std::string::npos);
}

TEST(LauncherReconcile, ServiceRunningThePendingReleasePromotesIt) {
  Reconcile r;
  const auto current = r.install.addRelease("candidate-1", "1.0.0");
  const auto pending = r.install.addRelease("candidate-2", "1.1.0");
  auto state = r.install.saveState(current, std::nullopt, pending);
  // The service runs from the pending folder although the record still names candidate-1 as
  // current.
  r.run(r.install.releaseDir(pending) + "/zembrick.exe", "1.1.0");

  ASSERT_TRUE(r.reconcile(state, "1.1.0"));
  const auto saved = r.install.state();
  EXPECT_EQ(saved.Current.Dir, pending.Dir);
  // Promotion moves the old current release into the previous slot, so there is still a release to
  // go back to.
  EXPECT_EQ(saved.Previous->Dir, current.Dir);
  EXPECT_FALSE(saved.Pending);
}

TEST(LauncherReconcile, HandInstalledProgramInTheRootBecomesALegacyBaseline) {
  Reconcile r;
  const auto current = r.install.addRelease("candidate-1", "1.0.0");
  auto state = r.install.saveState(current);
  const std::string program = r.install.root() + "/zembrick.exe";
  // The Installation constructor already put the launcher under this name, and copy_file fails on
  // an existing target unless told to overwrite.
  fs::copy_file(testing_support::binPath("fixture-app"), program,
                fs::copy_options::overwrite_existing);
  // The settings go beside the program, as addRelease does for a release folder, with the port
  // that waitHealthy asks.
  std::ofstream(r.install.root() + "/fixture.json")
      << Json{{"version", "2.0.0"}, {"port", r.install.port()}}.dump();
  r.run(program, "2.0.0");

  ASSERT_TRUE(r.reconcile(state, "2.0.0")) << readAll(r.install.logPath());
  const auto saved = r.install.state();
  EXPECT_TRUE(saved.Current.Legacy);
  EXPECT_EQ(saved.Current.Version, "2.0.0");
  // The root is no release folder, so the running program is recorded under a new folder of its
  // own. The next check shows that the program was copied there.
  EXPECT_TRUE(saved.Current.Dir.find("baseline-") != std::string::npos) << saved.Current.Dir;
  EXPECT_TRUE(fs::is_regular_file(r.install.root() + "/" + saved.Current.Dir + "/zembrick.exe"));
  // Unlike the current release in the first test, a legacy baseline gets no confirmation marker.
  EXPECT_FALSE(fs::exists(r.install.root() + "/" + saved.Current.Dir + "/.trial-confirmed"));
  EXPECT_EQ(saved.Previous->Dir, current.Dir);
}

TEST(LauncherReconcile, RefusesWhatItCannotProveAndSavesNothing) {
  struct Case {
    const char* name;
    // It runs after the state was saved and may start the service or alter the caller's copy of
    // the state.
    std::function<void(Reconcile&, updater::releaseState&)> arrange;
    std::string oldVersion;
    // Only the start is compared, so a row can stop before changing parts such as the process id.
    std::string errorStart;
  };
  const std::vector<Case> cases = {
      {"service not running", [](Reconcile&, updater::releaseState&) {}, "1.0.0",
       "上次更新尚未恢复，无法确认运行中的业务进程；请停止服务后执行 --recover / Previous update "
       "needs recovery; stop the service and run --recover"},
      {"another executable name",
       [](Reconcile& r, updater::releaseState& s) {
         r.run(r.install.releaseDir(s.Current) + "/zembrick.exe", "1.0.0");
         // Only the copy in memory changes. The service is healthy, yet the refusal is the one
         // given when no service runs.
         s.Exe = "brannock.exe";
       },
       "1.0.0", "上次更新尚未恢复"},
      {"program elsewhere",
       [](Reconcile& r, updater::releaseState&) {
         // Name, version and health all fit here; only the folder is wrong. It is a sibling of the
         // root, outside the installation.
         const std::string elsewhere = r.install.root() + "-elsewhere";
         fs::create_directories(elsewhere);
         fs::copy_file(testing_support::binPath("fixture-app"), elsewhere + "/zembrick.exe",
                       fs::copy_options::overwrite_existing);
         std::ofstream(elsewhere + "/fixture.json")
             << Json{{"version", "1.0.0"}, {"port", r.install.port()}}.dump();
         r.run(elsewhere + "/zembrick.exe", "1.0.0");
       },
       "1.0.0",
       "运行进程与恢复记录不匹配，保留现场 / Running process does not match recovery state: PID="},
      {"version differs from the record",
       [](Reconcile& r, updater::releaseState& s) {
         r.run(r.install.releaseDir(s.Current) + "/zembrick.exe", "1.0.0");
       },
       "1.0.5", "运行进程与恢复记录不匹配"},
      {"never healthy for the stable time",
       [](Reconcile& r, updater::releaseState& s) {
         // This replaces the file addRelease wrote. The 300ms flap is shorter than the required
         // 500ms, so run() can catch a healthy answer while the stable time is never reached.
         std::ofstream(r.install.releaseDir(*s.Pending) + "/fixture.json")
             << Json{{"version", "1.1.0"}, {"port", r.install.port()}, {"flap_ms", 300}}.dump();
         r.run(r.install.releaseDir(*s.Pending) + "/zembrick.exe", "1.1.0");
       },
       "1.1.0",
       "运行版本尚未恢复健康，保留恢复记录 / Running release is not healthy; recovery state "
       "retained: 版本 1.1.0 未通过持续健康检查"},
      {"a launcher validates another release",
       [](Reconcile& r, updater::releaseState& s) {
         r.run(r.install.releaseDir(*s.Pending) + "/zembrick.exe", "1.1.0");
         // It is static because reconcile runs after this lambda has returned; a plain local would
         // release the lock before the check.
         static std::optional<updater::SingleInstance> held;
         held = std::move(
             *updater::AcquireSingleInstance(updater::launcherIdentity(r.install.root())));
       },
       "1.1.0",
       "启动器仍在恢复或验证版本，请等待完成 / Launcher is still recovering or validating a "
       "release: 程序实例已在运行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reconcile r;
    const auto current = r.install.addRelease("candidate-1", "1.0.0");
    const auto pending = r.install.addRelease("candidate-2", "1.1.0");
    auto state = r.install.saveState(current, std::nullopt, pending);
    // The sequence is taken before arrange, so a save at any later point would show as a
    // difference.
    const auto sequence = state.Sequence;
    c.arrange(r, state);
    const auto outcome = r.reconcile(state, c.oldVersion);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().text().starts_with(c.errorStart)) << outcome.error().text();
    EXPECT_EQ(r.install.state().Sequence, sequence);
    EXPECT_EQ(state.Sequence, sequence);
    r.service.reset();  // Windows keeps a running program's folder
    // The sibling folder is not covered by the installation's own cleanup. For the other cases it
    // does not exist, and remove_all then does nothing.
    fs::remove_all(r.install.root() + "-elsewhere");
  }
}

TEST(LauncherReconcile, LauncherSupervisingTheCurrentReleaseDoesNotBlockIt) {
  Reconcile r;
  const auto current = r.install.addRelease("candidate-1", "1.0.0");
  const auto pending = r.install.addRelease("candidate-2", "1.1.0");
  auto state = r.install.saveState(current, std::nullopt, pending);
  r.run(r.install.releaseDir(current) + "/zembrick.exe", "1.0.0");
  // This is the same lock as in the last refusal above. There the pending release was running;
  // here it is the current one, and reconcile goes through while the lock is held.
  auto held = updater::AcquireSingleInstance(updater::launcherIdentity(r.install.root()));
  ASSERT_TRUE(held);
  ASSERT_TRUE(r.reconcile(state, "1.0.0"));
  EXPECT_FALSE(r.install.state().Pending);
}

}  // namespace
}  // namespace launcher_test

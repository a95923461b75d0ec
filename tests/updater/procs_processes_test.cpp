/*
 * Checks how the updater finds, waits for and ends processes, using real child processes that
 * sleep, exit at once or ignore a request to stop. Long waits run on a FastClock, which also
 * counts the sleeps, so both the timing and the polling rate can be checked. Tests of whole
 * folders copy the child program into a temporary installation and start it there, because a
 * process belongs to an installation by the path of its program. The path comparison behind that
 * is tested on its own, with letter case, ".." and symbolic links. Where logging matters, a
 * TestLog reads back what was written.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "platform/env.h"
#include "platform/executable_format.h"
#include "tests/updater/procs_test_support.h"
#include "updater/procs/processes.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using namespace updater::testing;

// A logger writing into the folder, and the log's text.
struct TestLog {
  // Inside the initialisers dir means the parameter, not the member. The folder must outlive this
  // object, so the tests declare the TempDir first and it is destroyed last.
  explicit TestLog(const TempDir& dir)
      : dir(dir.path()), log(newLoggerAt(dir.str("logs"), false)) {}
  // Reads the file on each call while the logger is still open, so it sees the lines written so
  // far.
  std::string text() const { return readText(dir / "logs" / "updater.log"); }
  fs::path dir;
  std::unique_ptr<updateLogger> log;
};

bool containsPid(const std::vector<installProcess>& list, int pid) {
  for (const auto& p : list) {
    if (p.pid == pid) return true;
  }
  return false;
}

TEST(ProcessAlive, AnswersForOwnUnknownEndedAndRunningProcesses) {
  // Zero and negative ids must be refused before the system is asked, since on Unix they address
  // process groups and not one process.
  EXPECT_FALSE(processAlive(0));
  EXPECT_FALSE(processAlive(-1));
  EXPECT_FALSE(processAlive(0x3fffffff));
  EXPECT_TRUE(processAlive(platform::currentPid()));

  ChildProcess running("sleep");
  EXPECT_TRUE(processAlive(running.pid()));

  // Ended but not yet collected still counts as gone.
  ChildProcess ended("exit");
  // The child is not collected until wait() below, so on Unix it may still stand in the process
  // table here. An updater that took such an entry for a running process would wait for nothing.
  ASSERT_TRUE(waitUntil([&] { return !processAlive(ended.pid()); }));
  EXPECT_EQ(ended.wait(), 0);
}

TEST(WaitForProcessExit, ZeroTimeoutChecksOnceAndEndedProcessReturnsAtOnce) {
  ChildProcess running("sleep");
  FastClock clock;
  // A zero timeout still looks once, so it can serve as a plain question; the count of 0 also
  // gives the next call a clean start.
  EXPECT_FALSE(waitForProcessExit(running.pid(), 0ms, {.clock = &clock}));
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_FALSE(waitForProcessExit(running.pid(), 1s, {.clock = &clock}));
  EXPECT_EQ(clock.sleeps, 10);  // one check per 100 ms

  ChildProcess ended("exit");
  // Runs on the real clock, because the child may need a moment to end; the 5 s are only an upper
  // limit.
  EXPECT_TRUE(waitForProcessExit(ended.pid(), 5s));
}

TEST(EnsureParentProcessExit, ProcessLeavingInTimeIsNotForcedAndNothingIsLogged) {
  TempDir dir;
  TestLog log(dir);
  // The child ends by itself well inside the 5 s graceful wait, so the forced path must not be
  // entered.
  ChildProcess parent("sleep", kTestChild, "", 200);
  ASSERT_TRUE(ensureParentProcessExit(parent.pid(), 5s, 1s, *log.log));
  EXPECT_EQ(parent.wait(), 0);  // it ended by itself, not by a signal
  EXPECT_EQ(log.text(), "");
}

// The parent ignores the polite request to end: after the graceful wait it is killed, with the
// wait printed the way people read durations.
TEST(EnsureParentProcessExit, ForcesProcessIgnoringTerminationAndLogsBothLines) {
  // The printed form drops units that are not needed in front: 120 s becomes "2m0s", with the zero
  // seconds kept, while 30 s stays "30s" without "0m".
  const struct {
    std::chrono::milliseconds graceful;
    const char* printed;
  } cases[] = {{120s, "2m0s"}, {30s, "30s"}, {15s, "15s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    TempDir dir;
    TestLog log(dir);
    ChildProcess parent("ignore-term");
    // The request it ignores, where one can reach it (Wine delivers none: ignored all the same).
    if (testing_support::stopRequestsReachOtherProcesses()) {
      // Sent before the wait starts, so it is certain that the child outlives a polite request and
      // only force can end it.
      ASSERT_TRUE(testing_support::requestStop(parent.pid()));
    }
    FastClock clock;
    const auto done =
        ensureParentProcessExit(parent.pid(), c.graceful, 30s, *log.log, {.clock = &clock});
    ASSERT_TRUE(done) << done.error().text();
    const std::string pid = std::to_string(parent.pid());
    // The first line announces the force together with the wait that ran out, the second reports
    // that it worked; both name the process.
    EXPECT_NE(
        log.text().find(std::string("等待旧版主程序优雅退出超过 ") + c.printed +
                        "，开始强制终止业务进程 / Forcing application exit PID=" + pid + "\n"),
        std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("旧版主程序已被强制终止 PID=" + pid + "\n"), std::string::npos);
    EXPECT_FALSE(processAlive(parent.pid()));
    // A result other than 0 shows that the child was ended from outside. It is already gone, so
    // 100 ms are enough to collect it.
    EXPECT_NE(parent.wait(100ms), 0);
  }
}

TEST(FindInstallProcesses, FindsProgramsInSubfoldersButNotAdbSiblingsOrItself) {
  TempDir dir;
  const fs::path app = dir.path() / "app";
  installChild(app / "bin" / "service");
  // The platform's name of the adb server, in other letter case.
  std::string adbName = platform::adbProgramName();
  // The cast is needed because toupper is undefined for negative values, which a plain char can
  // hold. The changed case shows that the adb server is recognised whatever the case of its name.
  for (char& ch : adbName) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  installChild(app / "tools" / "adb" / adbName);
  // "app-other" begins with "app", so comparing paths as bare text prefixes would wrongly count
  // this program as part of the installation.
  installChild(dir.path() / "app-other" / "service");
  installChild(app / "top");
  ChildProcess inSub("sleep", (app / "bin" / "service").string());
  ChildProcess atTop("sleep", (app / "top").string());
  ChildProcess adb("sleep", (app / "tools" / "adb" / adbName).string());
  ChildProcess sibling("sleep", (dir.path() / "app-other" / "service").string());

  const auto found = findInstallProcesses(app.string());
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_TRUE(containsPid(*found, inSub.pid()));
  EXPECT_TRUE(containsPid(*found, atTop.pid()));
  EXPECT_FALSE(containsPid(*found, adb.pid()));
  EXPECT_FALSE(containsPid(*found, sibling.pid()));
  // The exact count also catches a process that was listed twice or has no business here.
  EXPECT_EQ(found->size(), 2u);
  for (const auto& p : *found) {
    if (p.pid == inSub.pid()) {
      EXPECT_EQ(p.path, (app / "bin" / "service").string());
    }
  }

  // This process is never among them, even when it runs from the folder.
  const auto self = platform::currentExecutablePath();
  ASSERT_TRUE(self);
  // Other processes may run from the test's own folder, so only the absence of this one is checked
  // and not an empty list.
  const auto own = findInstallProcesses(fs::path(*self).parent_path().string());
  ASSERT_TRUE(own);
  EXPECT_FALSE(containsPid(*own, platform::currentPid()));
}

TEST(StopInstallProcesses, StopsEveryProcessOfTheFolderAndLogsEach) {
  TempDir dir;
  TestLog log(dir);
  const fs::path app = dir.path() / "app";
  installChild(app / "one");
  installChild(app / "sub" / "two");
  // One child ignores requests to stop and the other does not, so stopping both cannot depend on
  // their cooperation.
  ChildProcess one("ignore-term", (app / "one").string());
  ChildProcess two("sleep", (app / "sub" / "two").string());

  ASSERT_TRUE(stopInstallProcesses(app.string(), *log.log));
  // Looked at right after the call, without waiting: success means that the processes are already
  // gone, so their files can be replaced.
  EXPECT_FALSE(processAlive(one.pid()));
  EXPECT_FALSE(processAlive(two.pid()));
  EXPECT_NE(log.text().find("停止安装目录内残留进程 PID=" + std::to_string(one.pid()) +
                            " path=" + (app / "one").string() + "\n"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("停止安装目录内残留进程 PID=" + std::to_string(two.pid())),
            std::string::npos);

  // Nothing running: success after one look, nothing logged.
  TempDir quiet;
  TestLog quietLog(quiet);
  // The folder "app" was never created here; a missing installation has no processes and is a
  // success too.
  ASSERT_TRUE(stopInstallProcesses(quiet.str("app"), *quietLog.log));
  EXPECT_EQ(quietLog.text(), "");
}

TEST(TerminateInstallProcess, KillsAProcessAndAcceptsOneAlreadyGone) {
  ChildProcess child("ignore-term");
  ASSERT_TRUE(terminateInstallProcess(child.pid()));
  EXPECT_FALSE(processAlive(child.pid()));
  // The goal is that the process is gone, so an id that nobody holds is a success and not an
  // error.
  EXPECT_TRUE(terminateInstallProcess(0x3fffffff));

  TempDir dir;
  TestLog log(dir);
  killProcess(0x3fffffff, *log.log);
  // A process that has already left is not worth a line in the log.
  EXPECT_EQ(log.text(), "");
}

// Whether the file system here takes names that differ in letter case for one file.
bool namesIgnoreCase() {
  // Asks the file system itself by writing one name and looking for it in another case. The answer
  // belongs to the folder used for temporary files, not to the operating system as such.
  TempDir dir;
  writeText(dir.path() / "Probe", "x");
  return fs::exists(dir.path() / "PROBE");
}

TEST(IsPathInsideDir, ComparesCleanedPathsAsTheFileSystemDoes) {
  const bool foldsCase = namesIgnoreCase();
  const struct {
    const char* path;
    const char* dir;
    bool inside;
    // Marks the rows that hold only where letter case is ignored; rows that leave it out are
    // expected to give the same answer everywhere.
    bool onlyWhereCaseIsIgnored = false;
  } cases[] = {
      {"/opt/App/bin/x", "/opt/app", true, true},
      {"/opt/app/x", "/opt/APP/", true, true},
      {"/OPT/ÄPP/x", "/opt/äpp", true, true},
      {"/opt/app/x", "/opt/app/", true},
      {"/opt/app/sub/../x", "/opt/app", true},
      {"/opt/app//x", "/opt/./app", true},
      {"/opt/app", "/opt/app", false},
      {"/opt/app/", "/opt/app", false},
      {"/opt/app-other/x", "/opt/app", false},
      {"/opt/apple", "/opt/app", false},
      {"/opt/app/../other/x", "/opt/app", false},
  };
  for (const auto& c : cases) {
    // For "/opt/App/bin/x" in "/opt/app" this is true where case is ignored and false elsewhere;
    // "/opt/apple" stays false on both.
    const bool expected = c.inside && (foldsCase || !c.onlyWhereCaseIsIgnored);
    EXPECT_EQ(isPathInsideDir(c.path, c.dir), expected) << c.path << " in " << c.dir;
  }
  const std::string cwd = fs::current_path().string();
  // A relative path is taken from the current folder before it is compared.
  EXPECT_TRUE(isPathInsideDir("relative/x", cwd));
}

// Paths through symbolic links are compared where they lead, on either side.
TEST(IsPathInsideDir, ResolvesSymbolicLinksOnBothSides) {
  TempDir dir;
  const fs::path app = dir.path() / "app";
  writeText(app / "bin" / "service", "x");
  writeText(dir.path() / "other" / "x", "x");
  // The three links are made in turn, and the first failure skips the test, since each row below
  // needs one of them or the folders they lead to.
  if (!testsupport::makeSymlink(app.string(), (dir.path() / "link").string(), true) ||
      !testsupport::makeSymlink((app / "bin").string(), (dir.path() / "bin-link").string(), true) ||
      !testsupport::makeSymlink((dir.path() / "other").string(), (app / "away").string(), true)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  // Text alone would get several rows wrong: "link/bin/service" does not begin with app although
  // it leads there, and "app/away/x" begins with app but leads to "other". For a file that does
  // not exist yet, the part of the path that does exist decides.
  const struct {
    fs::path path;
    fs::path dir;
    bool inside;
  } cases[] = {
      {app / "bin" / "service", dir.path() / "link", true},
      {dir.path() / "link" / "bin" / "service", app, true},
      {dir.path() / "bin-link" / "service", app, true},
      {dir.path() / "link" / "bin" / "new-file", app, true},  // not there yet
      {dir.path() / "link", app, false},                      // the folder itself
      {app / "away" / "x", app, false},                       // leads out of it
      {dir.path() / "link" / ".." / "other" / "x", app, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPathInsideDir(c.path.string(), c.dir.string()), c.inside)
        << c.path << " in " << c.dir;
  }
}

TEST(UpdaterProcessAlive, TrueOnlyForProcessesRunningThisProgram) {
  EXPECT_TRUE(updaterProcessAlive(platform::currentPid()));
  ChildProcess other("sleep");
  // The child is alive but runs another program. An id taken over by a stranger must therefore not
  // pass for a running updater.
  EXPECT_FALSE(updaterProcessAlive(other.pid()));
  EXPECT_FALSE(updaterProcessAlive(0x3fffffff));
}

TEST(ReleaseApplicationRunning, MatchesProgramNameInAnyLetterCase) {
  TempDir dir;
  const fs::path release = dir.path() / "release";
  installChild(release / "Zembrick.exe");
  ChildProcess app("sleep", (release / "Zembrick.exe").string());
  // The name differs from the file's only in letter case and must match on every platform, also
  // where the file system tells the two apart.
  EXPECT_EQ(releaseApplicationRunning(release.string(), "zembrick.EXE"), true);
  // A process does run from this folder, so the answer depends on the program's name and not just
  // on the folder.
  EXPECT_EQ(releaseApplicationRunning(release.string(), "brannock.exe"), false);
  const auto missing = processExecutablePath(0x3fffffff);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "无法读取业务进程路径 / Cannot read application path: PID=" +
                                        std::to_string(0x3fffffff));
}

}  // namespace
}  // namespace updater

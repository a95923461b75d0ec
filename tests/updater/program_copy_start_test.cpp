// File copy, legacy snapshot and program start of the updater.
#include <gtest/gtest.h>

#include "base/utf8_path.h"
#include "platform/env.h"
#include "tests/support/updater_fixtures.h"
#include "tests/updater/procs_test_support.h"
#include "updater/program/copy.h"
#include "updater/program/start.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using namespace updater::testing;

// The Unix mode of the item itself, links not followed.
unsigned modeOf(const fs::path& path) {
  // Takes the UTF-8 text of the path, as the test helper reads the mode by string and not by
  // fs::path.
  return testsupport::fileMode(base::pathToUtf8(path));
}

// Where files keep Unix modes (Windows keeps only a read-only attribute), the mode is checked.
void expectMode(const fs::path& path, unsigned mode) {
  if (testsupport::filesKeepUnixModes()) {
    EXPECT_EQ(modeOf(path), mode) << path;
  }
}

// Changes the environment of the test process itself, which the programs started by the updater
// inherit. ChildProcess strips the TEST_CHILD_ entries and sets its own, so its helpers don't see
// what is set here.
void setEnv(const std::string& name, const fs::path& value) {
  testsupport::setEnvironment(name, base::pathToUtf8(value));
}

// A logger writing under the test's folder, and a way to read back what it wrote. Declare it after
// the TempDir, so that the logger is destroyed before the folder is removed. In the constructor,
// dir means the TempDir parameter, which hides the member of the same name.
struct TestLog {
  explicit TestLog(const TempDir& dir)
      : dir(dir.path()), log(newLoggerAt(dir.str("logs"), false)) {}
  // Reads the file again at each call while the logger is still open, so a check sees the lines
  // logged up to then.
  std::string text() const { return readText(dir / "logs" / "updater.log"); }
  fs::path dir;
  std::unique_ptr<updateLogger> log;
};

TEST(CopyFile, CopiesBytesIntoNewFoldersAndOverwritesWholeFiles) {
  TempDir dir;
  // 307,200 bytes, so that a copy cut short shows up in the comparison.
  const std::string payload(300 * 1024, 'p');
  writeText(dir.path() / "src.bin", payload);
  const fs::path target = dir.path() / "a" / "b" / "dst.bin";
  ASSERT_TRUE(copyFile(dir.str("src.bin"), target.string(), 0750));
  EXPECT_EQ(readText(target), payload);
  expectMode(target, 0750u);
  // The folders made on the way get 0755, not the 0750 asked for the file.
  expectMode(dir.path() / "a", 0755u);

  writeText(dir.path() / "short.txt", "short");
  // Five bytes over 307,200: if the old file were written over without being cut or replaced, its
  // tail would still follow "short".
  ASSERT_TRUE(copyFile(dir.str("short.txt"), target.string(), 0644));
  EXPECT_EQ(readText(target), "short");
}

TEST(CopyFile, MissingSourceFailsAtOnceWithoutRetrying) {
  TempDir dir;
  FastClock clock;
  const auto copied =
      copyFile(dir.str("missing"), dir.str("out"), 0644, {.attempts = 40, .clock = &clock});
  ASSERT_FALSE(copied);
  // With 40 attempts allowed, retrying would have slept up to 39 times; zero shows that the first
  // error ended the copy.
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_FALSE(isRetryableWindowsFileError(copied.error()));
  EXPECT_NE(copied.error().text().find("missing"), std::string::npos) << copied.error().text();
}

// Writing over a program while it runs is refused by the system; the copy keeps trying until
// the program has ended.
TEST(CopyFile, RetriesWhileTheTargetProgramRunsAndSucceedsOnceItEnds) {
  TempDir dir;
  const fs::path target = dir.path() / "app" / "zembrick";
  installChild(target);
  // The constructor returns only after the helper has written its report, so the target is already
  // running when the copy begins. It ends by itself after 600 ms.
  ChildProcess running("sleep", target.string(), "", 600);
  writeText(dir.path() / "launcher", "new launcher");
  // 40 attempts with 50 ms between them cover 39 * 50 = 1950 ms, well past the helper's 600 ms.
  // The clock starts when part of those 600 ms may be gone, hence the lower bound of only 300 ms
  // below.
  const auto start = std::chrono::steady_clock::now();
  const auto copied =
      copyFile(dir.str("launcher"), target.string(), 0755, {.attempts = 40, .pause = 50ms});
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(readText(target), "new launcher");

  // Still held after every attempt: the last error is answered.
  installChild(dir.path() / "busy");
  // Sleeps for the default 30 seconds, so it outlasts the attempts. Being declared after dir, it
  // is killed before the folder holding its program is removed.
  ChildProcess busy("sleep", dir.str("busy"));
  FastClock clock;
  const auto refused =
      copyFile(dir.str("launcher"), dir.str("busy"), 0755, {.attempts = 3, .clock = &clock});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isRetryableWindowsFileError(refused.error())) << refused.error().text();
  // Pauses come only between attempts: try, sleep, try, sleep, try, which makes two sleeps for
  // three attempts.
  EXPECT_EQ(clock.sleeps, 2);
}

TEST(CopySymlink, KeepsTheLinkTextAndReplacesWhateverWasThere) {
  TempDir dir;
  // Nothing in this test creates the file the link points to, so the copy has to work on the link
  // itself; following it would find no file.
  if (!testsupport::makeSymlink("../shared/lib.so", dir.str("link"))) {
    GTEST_SKIP() << "no links here: MinGW's library neither makes nor reads them and reports a "
                    "link as what it points to, so trees on Windows are copied with links followed";
  }
  // A folder with a file in it, which can't be removed as a single item: the copy has to clear the
  // whole tree before it can put the link there.
  writeText(dir.path() / "out" / "link" / "inside", "a folder in the way");
  ASSERT_TRUE(copySymlink(dir.str("link"), dir.str("out/link")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "out" / "link")));
  // The text is taken over as it stands, though from inside "out" the same relative text leads to
  // another place.
  EXPECT_EQ(fs::read_symlink(dir.path() / "out" / "link"), "../shared/lib.so");
  EXPECT_FALSE(copySymlink(dir.str("not-there"), dir.str("out/x")));
}

TEST(SnapshotLegacyProgram, CopiesTheProgramEntriesOnly) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  writeText(root / "zembrick.exe", "exe");
  // Set by hand, since writeText leaves the mode to the system; the check on the copy can then
  // tell that the executable's mode was carried over.
  fs::permissions(root / "zembrick.exe", fs::perms(0755));
  writeText(root / "web" / "index.html", "<html>");
  writeText(root / "tools" / "adb" / "adb", "adb");
  const bool linked =
      testsupport::makeSymlink("adb/adb", base::pathToUtf8(root / "tools" / "adb-link"));
  writeText(root / "update-manifest.json", "{}");
  writeText(root / "data" / "db.sqlite", "data");  // user data stays out
  // Names are compared exactly, where the file system tells "Web" from "web".
  const bool namesKeepCase = !fs::exists(root / "WEB" / "index.html");
  // Where case is ignored, this file would land in "web" and be copied rightly with it, so both
  // the file and its check are left out there.
  if (namesKeepCase) writeText(root / "Web" / "other.html", "case");
  writeText(root / "logs" / "updater.log", "log");

  // The answer is a path relative to the root, so it is joined to the root before the copy is
  // looked at.
  const auto snapshot = snapshotLegacyProgram(root.string(), "zembrick.exe");
  ASSERT_TRUE(snapshot) << snapshot.error().text();
  // Compared in generic form, because Windows would otherwise give backslashes. Only the start of
  // the folder name is pinned; what follows "baseline-" is left open.
  EXPECT_TRUE(fs::path(*snapshot).generic_string().starts_with(".updates/releases/baseline-"))
      << *snapshot;
  const fs::path copy = root / *snapshot;
  EXPECT_EQ(readText(copy / "zembrick.exe"), "exe");
  expectMode(copy / "zembrick.exe", 0755u);
  EXPECT_EQ(readText(copy / "web" / "index.html"), "<html>");
  EXPECT_EQ(readText(copy / "tools" / "adb" / "adb"), "adb");
  if (linked) {
    EXPECT_EQ(fs::read_symlink(copy / "tools" / "adb-link"), "adb/adb");
  }
  EXPECT_EQ(readText(copy / "update-manifest.json"), "{}");
  EXPECT_FALSE(fs::exists(copy / "data"));
  if (namesKeepCase) {
    EXPECT_FALSE(fs::exists(copy / "Web"));
  }
  EXPECT_FALSE(fs::exists(copy / "logs"));

  // Without the executable the snapshot fails.
  const auto missing = snapshotLegacyProgram(root.string(), "brannock.exe");
  // The web, tools and manifest entries are still in the root, so the absent executable alone is
  // enough to refuse the snapshot, and the error names it.
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("brannock.exe"), std::string::npos);
}

TEST(StartNewVersion, StartsDetachedWithTheUpdateArguments) {
  TempDir dir;
  const fs::path program = dir.path() / "app" / "service";
  installChild(program);
  const fs::path report = dir.path() / "report.txt";
  setEnv("TEST_CHILD_REPORT", report);
  testsupport::setEnvironment("TEST_CHILD_MODE", "sleep");
  TestLog log(dir);
  // The last argument is how long the new program is watched: it must still be running after 200
  // ms for its id to be answered.
  const auto pid = startNewVersion(program.string(), "1.4.2", *log.log, 200ms);
  ASSERT_TRUE(pid) << pid.error().text();
  // Made right after the id is known, so that a failing assertion further down still ends the
  // process, and ends it before dir is removed.
  ChildProcess::adopt guard(*pid);
  EXPECT_TRUE(processAlive(*pid));
  // A live process may not have written its report yet, so the file is waited for apart from the
  // start.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(report); }));
  const auto seen = readReport(report);
  EXPECT_EQ(seen.find("pid")->second, std::to_string(*pid));
  // Sessions and a stdin link are Linux's: the helper reports them only there.
  if (const auto sid = seen.find("sid"); sid != seen.end()) {
    EXPECT_EQ(sid->second, std::to_string(*pid));  // leads its own session
    EXPECT_EQ(seen.find("stdin")->second, "/dev/null");
  }
  // The program runs in its own folder, not in the one the tests were started from.
  EXPECT_EQ(seen.find("cwd")->second, base::pathToUtf8(dir.path() / "app"));
  EXPECT_EQ(seen.find("argc")->second, "2");
  // A multimap keeps equal keys in the order they were added, so the arguments come out in the
  // order the helper wrote them.
  const auto [first, last] = seen.equal_range("arg");
  std::vector<std::string> args;
  for (auto it = first; it != last; ++it) args.push_back(it->second);
  EXPECT_EQ(args, (std::vector<std::string>{"--updated-from=1.4.2", "--skip-update-check"}));
}

TEST(StartNewVersion, ProgramThatEndsAtOnceFailsAfterTheWaitWithItsId) {
  TempDir dir;
  const fs::path program = dir.path() / "service";
  installChild(program);
  testsupport::setEnvironment("TEST_CHILD_MODE", "exit");
  TestLog log(dir);
  const auto start = std::chrono::steady_clock::now();
  const auto pid = startNewVersion(program.string(), "1.0.0", *log.log, 1500ms);
  ASSERT_FALSE(pid);
  // The helper ends at once, yet the failure is answered only when the whole 1500 ms have passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  const std::string text = pid.error().text();
  EXPECT_TRUE(text.starts_with("新版进程启动后立即退出 (pid=")) << text;
  // Adding 4 skips "pid=", and stoi stops at the first character that is not a digit: "pid=4321)"
  // gives 4321.
  const int reported = std::stoi(text.substr(text.find("pid=") + 4));
  EXPECT_GT(reported, 0);
  EXPECT_FALSE(processAlive(reported));

  const auto missing = startNewVersion(dir.str("nothing"), "", *log.log, 300ms);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("主程序不存在: ")) << missing.error().text();

  // A file that is not a program cannot be started.
  writeText(dir.path() / "text", "not a program");
  // Marked executable so that the start is refused for the file's content and not for its mode.
  fs::permissions(dir.path() / "text", fs::perms(0755));
  const auto broken = startNewVersion(dir.str("text"), "", *log.log, 300ms);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("启动失败: ")) << broken.error().text();
}

TEST(RestartOldVersion, StartsWithoutArgumentsAndOnlyLogs) {
  TempDir dir;
  const fs::path program = dir.path() / "service";
  installChild(program);
  const fs::path report = dir.path() / "report.txt";
  setEnv("TEST_CHILD_REPORT", report);
  testsupport::setEnvironment("TEST_CHILD_MODE", "sleep");
  TestLog log(dir);
  // The empty second argument is the service name: without one the program itself is started.
  // Nothing is returned, so the id has to come from the helper's report.
  restartOldVersion(program.string(), "", *log.log, 100ms);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(report); }));
  const auto seen = readReport(report);
  ChildProcess::adopt guard(std::stoi(seen.find("pid")->second));
  EXPECT_EQ(seen.find("argc")->second, "0");
  // The line end closes the id, so that a logged PID=1234 can't pass for PID=123.
  EXPECT_NE(log.text().find("更新失败后旧版已自动启动 PID=" + seen.find("pid")->second + "\n"),
            std::string::npos)
      << log.text();

  // A failed restart is no error for the caller; the reason startNewVersion would answer ends up
  // in a warning.
  restartOldVersion(dir.str("gone"), "", *log.log, 100ms);
  EXPECT_NE(log.text().find("[警告] 更新失败后旧版自动启动失败: 主程序不存在: "), std::string::npos)
      << log.text();
}

TEST(ServiceName, EveryStartFailsAndEveryStopOnlyLogs) {
  TempDir dir;
  const fs::path program = dir.path() / "service";
  installChild(program);
  const fs::path report = dir.path() / "report.txt";
  // Serves as a tripwire: a helper started by the calls below would inherit this path and could
  // leave its report there.
  setEnv("TEST_CHILD_REPORT", report);
  TestLog log(dir);
  // The program exists and could be started, so the refusal comes from the service name alone;
  // there is no falling back to a plain start.
  const auto started = startVersion(program.string(), "1.0.0", "orvane", *log.log, 100ms);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "Windows 不支持 systemd 服务 \"orvane\"");
  restartOldVersion(program.string(), "orvane", *log.log, 100ms);
  EXPECT_NE(
      log.text().find("[警告] 更新失败后旧版自动启动失败: Windows 不支持 systemd 服务 \"orvane\""),
      std::string::npos);

  // Writes its report to a path of its own, so it can't set off the check that nothing was
  // started.
  ChildProcess running("sleep");
  // With a service name the process id is not used as a second way to stop it: the helper has to
  // survive this call.
  stopVersion(running.pid(), "orvane", *log.log);
  EXPECT_TRUE(processAlive(running.pid()));
  EXPECT_NE(
      log.text().find("[警告] 停止 systemd 服务失败: Windows 不支持 systemd 服务 \"orvane\"\n"),
      std::string::npos);
  EXPECT_FALSE(fs::exists(report));  // nothing was started

  // The same process with an empty service name is now ended by its id.
  stopVersion(running.pid(), "", *log.log);
  EXPECT_FALSE(processAlive(running.pid()));
}

}  // namespace
}  // namespace updater

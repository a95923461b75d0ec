// The --parent-pid helper both update flows use, against real processes; the product's
// 120 s graceful wait runs on a clock that moves as fast as it is waited for.
#include <gtest/gtest.h>

#include <climits>

#include "tests/support/updater_fixtures.h"
#include "tests/updater/procs_test_support.h"
#include "updater/procs/parent_process.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using namespace updater::testing;

// Adding 2^32 leaves the low 32 bits of a number unchanged, so kFourGi + 1234 cut to an int would
// be 1234 again. The tests use it to catch a narrowing made before the range check.
constexpr int64_t kFourGi = int64_t(1) << 32;

// Zero, negative values and values above INT_MAX give no id; INT_MAX itself is still accepted, and
// INT_MAX + 1 is the first refused.
TEST(ParentProcessId, OnlyValuesThatCanBeAProcessIdNameOne) {
  const struct {
    int64_t value;
    std::optional<int> id;
  } cases[] = {
      {0, std::nullopt},
      {-1, std::nullopt},
      {INT64_MIN, std::nullopt},
      {1234, 1234},
      {INT_MAX, INT_MAX},
      {int64_t(INT_MAX) + 1, std::nullopt},
      {kFourGi + 1234, std::nullopt},
      {INT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parentProcessId(c.value), c.id) << c.value;
  }
}

TEST(ParentProcessGone, NoValueIsNoProcessAndTooLargeIsGone) {
  ChildProcess running("sleep");
  ChildProcess ended("exit");
  // The child may still be on its way out, so the test waits until it counts as gone before asking
  // about it.
  ASSERT_TRUE(waitUntil([&] { return !processAlive(ended.pid()); }));
  // Zero means that no parent was given, which is not the same as a parent that has left.
  EXPECT_FALSE(parentProcessGone(0));
  EXPECT_FALSE(parentProcessGone(running.pid()));
  EXPECT_TRUE(parentProcessGone(ended.pid()));
  // Narrowed, this value would be the running process.
  EXPECT_TRUE(parentProcessGone(kFourGi + running.pid()));
}

TEST(AwaitParentExit, EndsByForceOnlyTheInstallationsOwnProgram) {
  enum class Runs { kInside, kOutside };
  const struct {
    const char* name;
    Runs runs;
    // With kFourGi added, the id is beyond any process and counts as gone: the call succeeds at
    // once, logs nothing, and the child with the same low bits must live on.
    int64_t offset;  // added to the process id given
    bool ok;
    bool survives;
    std::string logged;  // a line of the log ("" for an empty log)
  } cases[] = {
      {"program inside the installation", Runs::kInside, 0, true, false,
       "等待旧版主程序优雅退出超过 2m0s，开始强制终止业务进程"},
      {"program elsewhere", Runs::kOutside, 0, false, true, ""},
      {"id beyond any process", Runs::kInside, kFourGi, true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::unique_ptr<updateLogger> log = newLoggerAt(dir.str("logs"), false);
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    // Outside the installation the child runs from its usual place; inside, it is first copied
    // into a subfolder of app.
    const fs::path program =
        c.runs == Runs::kInside ? app / "bin" / "service" : fs::path(kTestChild);
    if (c.runs == Runs::kInside) installChild(program);
    ChildProcess parent("ignore-term", program.string());
    // Waits advance this clock and not real time, so the 120 s graceful wait passes quickly.
    FastClock clock;

    const auto done =
        awaitParentExit(parent.pid() + c.offset, app.string(), 120s, 30s, *log, {.clock = &clock});

    // The message is built only when the call failed, because a success holds no error to read.
    EXPECT_EQ(bool(done), c.ok) << (done ? "" : done.error().text());
    EXPECT_EQ(processAlive(parent.pid()), c.survives);
    if (!c.ok) {
      EXPECT_EQ(done.error().text(),
                "旧版主程序不在安装目录内，未强制终止 / Service process is outside the "
                "installation; not terminated: PID=" +
                    std::to_string(parent.pid()));
      // 120 s at 100 ms a look is 1200 sleeps. The refusal therefore comes after the full wait: a
      // program elsewhere still gets its time to leave, and only the kill is withheld.
      EXPECT_GE(clock.sleeps, 1200);  // the whole graceful wait, 100 ms a look
    }
    const std::string text = readText(dir.path() / "logs" / "updater.log");
    if (c.logged.empty()) {
      // The refusal goes back to the caller as an error and is not written to the log.
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    }
  }
}

TEST(AwaitParentExit, InstallationReachedThroughALinkIsStillTheInstallation) {
  TempDir dir;
  const std::unique_ptr<updateLogger> log = newLoggerAt(dir.str("logs"), false);
  installChild(dir.path() / "real" / "service");
  if (!testsupport::makeSymlink((dir.path() / "real").string(), dir.str("link"), true)) {
    GTEST_SKIP() << "needs a folder link: tests cannot make one on Windows";
  }
  // Started through the real path, while the installation is named below through the link.
  // Comparing the two as text would put the program outside and refuse to end it.
  ChildProcess parent("ignore-term", (dir.path() / "real" / "service").string());
  FastClock clock;

  ASSERT_TRUE(awaitParentExit(parent.pid(), dir.str("link"), 1s, 1s, *log, {.clock = &clock}));
  EXPECT_FALSE(processAlive(parent.pid()));
}

}  // namespace
}  // namespace updater

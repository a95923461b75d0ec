// The updater's log, lock file and report files.
#include <gtest/gtest.h>

#include <thread>

#include "platform/env.h"
#include "tests/support/updater_fixtures.h"
#include "tests/updater/procs_test_support.h"
#include "updater/program/lock.h"
#include "updater/program/logger.h"
#include "updater/program/result_files.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using namespace updater::testing;

// The text with every "YYYY-MM-DD hh:mm:ss" time stamp replaced by "STAMP".
std::string maskStamps(const std::string& text) {
  // In this pattern 'd' stands for one digit and every other character for itself; it is nineteen
  // characters long.
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  std::string out;
  // The loop header has no step because the advance differs: nineteen bytes after a stamp, one
  // byte otherwise.
  for (size_t i = 0; i < text.size();) {
    // The length test comes first, so the inner loop never reads past the end; a tail shorter than
    // the pattern is copied as it is.
    bool match = i + shape.size() <= text.size();
    for (size_t k = 0; match && k < shape.size(); ++k) {
      const char c = text[i + k];
      // Only the form is checked, not the calendar: "9999-99-99 99:99:99" becomes STAMP as well.
      match = shape[k] == 'd' ? (c >= '0' && c <= '9') : c == shape[k];
    }
    if (match) {
      out += "STAMP";
      i += shape.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

TEST(TimeNow, LocalTimeInNineteenCharacters) {
  // Since the whole string is compared, a character before or after the stamp would fail the test.
  EXPECT_EQ(maskStamps(timeNow()), "STAMP") << timeNow();
}

TEST(UpdateLogger, AppendsStampedLinesAndEchoesOnlyWhenVerbose) {
  TempDir dir;
  // One echo file serves the quiet and the verbose logger, so the single read at the end also
  // shows that the quiet one wrote nothing to it. The test closes it itself, after both have used
  // it.
  std::FILE* echo = std::tmpfile();
  {
    updateLogger quiet(*platform::openFile(dir.str("a.log"), platform::OpenMode::append), false,
                       echo);
    quiet.Logf("first {} {}", 1, "x");
  }
  {
    // newLogger takes the installation folder and logs below it in logs/updater.log, creating
    // folders as needed; newLoggerAt takes the log folder itself. Both loggers here reach the same
    // file, so the second one must append.
    auto log = newLogger(dir.str("install"), false);
    log->Logf("开始 {}", "更新");
    log->Close();
    log->Logf("after close");  // dropped, no crash
    auto again = newLoggerAt(dir.str("install/logs"), false);
    again->Logf("second");
  }
  const std::string text = readText(dir.path() / "install" / "logs" / "updater.log");
  EXPECT_EQ(maskStamps(text), "[STAMP] 开始 更新\n[STAMP] second\n");
  if (testsupport::filesKeepUnixModes()) {
    EXPECT_EQ(fs::status(dir.path() / "install" / "logs").permissions() & fs::perms::all,
              fs::perms(0755));
    EXPECT_EQ(
        fs::status(dir.path() / "install" / "logs" / "updater.log").permissions() & fs::perms::all,
        fs::perms(0644));
  }

  // An empty File leaves this logger with the echo alone.
  updateLogger verbose(platform::File(), true, echo);
  verbose.Logf("echoed");
  // A stream that was written to needs a repositioning call before it may be read; this one also
  // goes back to the first byte.
  std::rewind(echo);
  char buffer[256] = {};
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, echo);
  std::fclose(echo);
  EXPECT_EQ(maskStamps(std::string(buffer, n)), "[STAMP] echoed\n");
}

TEST(UpdateLogger, WithoutAFolderItStillEchoes) {
  TempDir dir;
  // A plain file in the folder's place makes creating anything below it fail, even for a user whom
  // permissions would not stop.
  writeText(dir.path() / "install", "a file where the folder should be");
  auto log = newLogger(dir.str("install"), false);
  EXPECT_FALSE(log->hasFile());
  log->Logf("nowhere");  // no file, no error
}

TEST(UpdateLogger, LinesFromManyThreadsStayWhole) {
  TempDir dir;
  auto log = newLoggerAt(dir.str(), false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; the log is shared by reference,
    // which holds because every thread is joined before it goes out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log->Logf("thread {} line {} {}", t, i, std::string(100, 'x'));
    });
  }
  for (auto& t : threads) t.join();
  // The logger is still open here, so the lines must have reached the file without a Close.
  std::istringstream in(readText(dir.path() / "updater.log"));
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    // A line's beginning and its end are both checked, so two lines written into each other show
    // up. The order between threads is left open.
    ASSERT_TRUE(maskStamps(line).starts_with("[STAMP] thread ")) << line;
    ASSERT_TRUE(line.ends_with(" " + std::string(100, 'x'))) << line;
  }
  // 4 threads times 200 lines: none lost, none split in two.
  EXPECT_EQ(lines, 800);
}

TEST(AcquireLock, HoldsTheFileUntilReleaseAndRefusesASecondUpdater) {
  TempDir dir;
  const fs::path path = dir.path() / ".updater.lock";
  {
    auto lock = acquireLock(dir.str());
    ASSERT_TRUE(lock) << lock.error().text();
    EXPECT_EQ(maskStamps(readText(path)),
              "pid=" + std::to_string(platform::currentPid()) + " time=STAMP");
    if (testsupport::filesKeepUnixModes()) {
      EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0644));
    }

    // Held, even by this very process, the lock turns a second taker away.
    const auto second = acquireLock(dir.str());
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().text().starts_with("无法获取锁 " + path.string() + ": "))
        << second.error().text();
    lock->Release();
    EXPECT_FALSE(fs::exists(path));
    // A second Release must do nothing, as the file is already gone.
    lock->Release();
  }
  // Dropping a held lock releases it too.
  { auto lock = acquireLock(dir.str()); }
  EXPECT_FALSE(fs::exists(path));
}

// The lock of a run that ended is taken over whatever its file holds: after a restart the id it
// names may belong to any process, another updater or this very one included.
TEST(AcquireLock, TakesOverTheFileOfARunThatEndedWhateverItNames) {
  // This program runs until the test ends, so its id names a live process throughout, while the
  // other child has been waited for and its id names a finished one.
  ChildProcess otherProgram("sleep");
  ChildProcess ended("exit");
  ASSERT_TRUE(ended.wait());
  const std::string self = std::to_string(platform::currentPid());
  // The age says how far back the file's modification time is set. Neither it nor the content may
  // change the outcome: each row expects the lock to be taken.
  const struct {
    const char* name;
    std::string content;
    std::chrono::minutes age;
  } cases[] = {
      {"this process's id", "pid=" + self + " time=2024-01-01 00:00:00", 0min},
      {"this process's id, old file", "pid=" + self, 60min},
      {"id reused by another program", "pid=" + std::to_string(otherProgram.pid()), 0min},
      {"owner gone", "pid=" + std::to_string(ended.pid()) + " time=x", 0min},
      {"no id, 5 minutes", "", 5min},
      {"no id, 11 minutes", "garbage", 11min},
      {"id 0, 5 minutes", "pid=0 time=x", 5min},
      {"negative id, 11 minutes", "pid=-4", 11min},
      {"blanks around", "  pid=" + std::to_string(ended.pid()) + "\n", 0min},
      {"longer than a lock", "pid=1 time=" + std::string(300, 'x'), 0min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / ".updater.lock";
    writeText(path, c.content);
    // Set after the write, which would otherwise reset the time to now.
    fs::last_write_time(path, fs::file_time_type::clock::now() - c.age);
    auto lock = acquireLock(dir.str());
    ASSERT_TRUE(lock) << lock.error().text();
    // The exact comparison also catches leftovers of a longer old text: the last row leaves 311
    // bytes, while a four-digit id needs only 33.
    EXPECT_EQ(maskStamps(readText(path)), "pid=" + self + " time=STAMP");
    lock->Release();
    EXPECT_FALSE(fs::exists(path));
  }
}

// A helper process that takes the lock of the folder args[0] and holds it: 'w' when it got it.
int holdLock(int toParent, int fromParent, const std::vector<std::string>& args) {
  // The local variable keeps the lock for as long as the function waits below.
  auto lock = acquireLock(args.at(0));
  // Reporting 'l' on failure lets the parent's assertion fail at once instead of waiting for an
  // answer.
  testsupport::writeByte(toParent, lock ? 'w' : 'l');
  testsupport::readByte(fromParent, std::chrono::seconds(60));
  return 0;
}
// Initialising this constant registers the body under the name that the tests pass to
// startUpdaterChild; the value itself is not needed.
[[maybe_unused]] const bool kHoldLockRegistered =
    testsupport::registerUpdaterChildBody("hold-lock", holdLock);

int raceForLock(int toParent, int fromParent, const std::vector<std::string>& args) {
  // Declared outside the lambda so that a won lock outlives the attempt. Dropped inside, it would
  // be released and another racer could win too.
  std::optional<fileLock> held;
  return playRacer(toParent, fromParent, [&] {
    auto lock = acquireLock(args.at(0));
    if (lock) held.emplace(std::move(*lock));
    return held.has_value();
  });
}
[[maybe_unused]] const bool kRaceForLockRegistered =
    testsupport::registerUpdaterChildBody("race-for-lock", raceForLock);

// A helper process that takes the lock of the folder args[0], starts a program that inherits
// what programs inherit, writes its id into args[1] and holds on until killed.
int holdLockAndStartAProgram(int toParent, int fromParent, const std::vector<std::string>& args) {
  // The lock is taken before the program starts, so anything inheritable that belongs to it would
  // reach the program.
  auto lock = acquireLock(args.at(0));
  const auto program = testsupport::startInheritingProgram();
  // Written before the byte is sent, so the parent finds the id in the file once it has read 'w'.
  writeText(args.at(1), std::to_string(program.pid));
  testsupport::writeByte(toParent, lock ? 'w' : 'l');
  testsupport::readByte(fromParent, std::chrono::seconds(60));
  return 0;
}
[[maybe_unused]] const bool kHoldLockAndStartRegistered =
    testsupport::registerUpdaterChildBody("hold-lock-and-start", holdLockAndStartAProgram);

// The updater starts the new version while it holds the lock: killed, it must not leave the lock
// to that program.
TEST(AcquireLock, AProgramStartedByAKilledHolderDoesNotKeepTheLock) {
  TempDir dir;
  const fs::path programPid = dir.path() / "program.pid";
  fs::create_directories(dir.path() / "app");
  auto holder =
      testsupport::startUpdaterChild("hold-lock-and-start", {dir.str("app"), programPid.string()});
  ASSERT_EQ(testsupport::readByte(holder.fromChild), 'w');
  const int program = std::stoi(readText(programPid));
  // Killing skips the destructors, so nothing releases the lock in an orderly way; waiting for the
  // child then makes sure it is gone before the lock is tried.
  testsupport::killUpdaterChild(holder.pid);
  testsupport::waitChild(holder.pid);
  testsupport::closePipe(holder.fromChild);
  testsupport::closePipe(holder.toChild);
  // Were the program already gone, taking the lock would prove nothing about inheritance.
  ASSERT_TRUE(platform::processExists(program));

  auto taken = acquireLock(dir.str("app"));
  // An EXPECT rather than an ASSERT, so that the started program is still killed after a failure.
  EXPECT_TRUE(taken) << taken.error().text();
  (void)platform::killProcess(program);
}

TEST(AcquireLock, ALiveHolderKeepsTheLockUntilItEndsHoweverItEnds) {
  TempDir dir;
  const fs::path path = dir.path() / ".updater.lock";
  auto holder = testsupport::startUpdaterChild("hold-lock", {dir.str()});
  ASSERT_EQ(testsupport::readByte(holder.fromChild), 'w');
  const std::string content = readText(path);
  const auto refused = acquireLock(dir.str());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("无法获取锁 " + path.string() + ": "))
      << refused.error().text();
  // A refused attempt must not touch the holder's file, for instance by emptying it before it
  // finds the lock held.
  EXPECT_EQ(readText(path), content);

  // Killed, it leaves its file, and the next run takes it over.
  testsupport::killUpdaterChild(holder.pid);
  // The status confirms that the child died from the kill and did not return normally, which would
  // have released the lock.
  EXPECT_EQ(testsupport::waitChild(holder.pid), testsupport::kKilledStatus);
  testsupport::closePipe(holder.fromChild);
  testsupport::closePipe(holder.toChild);
  EXPECT_TRUE(fs::exists(path));
  auto taken = acquireLock(dir.str());
  ASSERT_TRUE(taken) << taken.error().text();
}

// Runs and threads that all find the file of a run that ended: exactly one of them gets in.
TEST(AcquireLock, OfManyRacersAtALeftLockExactlyOneWins) {
  ChildProcess ended("exit");
  ASSERT_TRUE(ended.wait());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A new folder each round, so every race starts from the same left file and no earlier
    // winner's lock.
    TempDir dir;
    writeText(dir.path() / ".updater.lock", "pid=" + std::to_string(ended.pid()) + " time=x");
    const int winners =
        raceToTake<fileLock>("race-for-lock", {dir.str()}, 2, 8, [&]() -> std::optional<fileLock> {
          auto lock = acquireLock(dir.str());
          if (!lock) return std::nullopt;
          // The winner hands its lock out; dropping it here would release it and let a later racer
          // in.
          return std::move(*lock);
        });
    EXPECT_EQ(winners, 1);
  }
}

TEST(ReportFiles, ResultAndConfirmationLayout) {
  TempDir dir;
  writeResult(dir.str(), "success", "", "1.0.0", "1.1.0");
  const std::string result = readText(dir.path() / "update-result.json");
  // Compared as a whole, so key order, indentation and the missing final line break are fixed too.
  EXPECT_EQ(maskStamps(result), R"({
  "status": "success",
  "reason": "",
  "old_version": "1.0.0",
  "new_version": "1.1.0",
  "updated_at": "STAMP"
})");

  writeResult(dir.str(), "failed", "a<b>&c \"q\"", "1", "2");
  EXPECT_NE(readText(dir.path() / "update-result.json")
                .find(R"("reason": "a\u003cb\u003e\u0026c \"q\"",)"),
            std::string::npos);

  // The new version comes first here and the old one second, the reverse of writeResult.
  writeConfirmed(dir.str(), "1.1.0", "1.0.0");
  const std::string confirmed = readText(dir.path() / ".update-confirmed");
  EXPECT_EQ(maskStamps(confirmed), R"({
  "confirmed_at": "STAMP",
  "from": "1.0.0",
  "version": "1.1.0"
})");
  if (testsupport::filesKeepUnixModes()) {
    EXPECT_EQ(fs::status(dir.path() / ".update-confirmed").permissions() & fs::perms::all,
              fs::perms(0644));
  }
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

  // An installation folder that does not exist: nothing written, nothing thrown.
  writeResult(dir.str("missing"), "failed", "x", "1", "2");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace updater

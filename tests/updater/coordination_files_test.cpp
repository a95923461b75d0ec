/*
 * Checks the files through which an updater and the application signal each other inside a
 * directory: the handoff files, the update lock, the result file and the state files that mark a
 * release folder. Each test gets its own temporary directory, creates or removes those files to
 * play the other side, then calls the function under test. The handoff waits that sleep use a fake
 * clock that records the requested sleeps, so timeouts are checked by counting instead of waiting.
 * Steps within a test build on files left by earlier steps, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "tests/support/updater_fixtures.h"
#include "updater/coordination/handoff.h"
#include "updater/coordination/install_dir.h"
#include "updater/coordination/update_lock.h"
#include "updater/coordination/update_result.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::readTextFile;
using testsupport::writeTextFile;

const std::string kCancelled = "更新交接已取消 / Update handoff cancelled";
const std::string kNoAnswer = "原服务未确认交接 / Original service did not acknowledge handoff";

TEST(ReportHandoffReady, WritesReadyAndOnlyANonEmptyError) {
  testsupport::UpdaterTempDir dir;
  ASSERT_TRUE(ReportHandoffReady(dir.path(), false, "x <y>"));
  EXPECT_EQ(readTextFile(dir / "ready.json"), R"({"ready":false,"error":"x \u003cy\u003e"})");
  if (testsupport::filesKeepUnixModes()) {
    EXPECT_EQ(testsupport::fileMode(dir / "ready.json"), 0600u);
  }
  // Reporting again replaces the whole file, so the error from the first report does not linger.
  ASSERT_TRUE(ReportHandoffReady(dir.path(), true, ""));
  EXPECT_EQ(readTextFile(dir / "ready.json"), R"({"ready":true})");
  EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename(), "ready.json");

  // An empty directory turns the report into a successful no-op, while a directory that does not
  // exist is a failure.
  EXPECT_TRUE(ReportHandoffReady("", true, "ignored"));
  EXPECT_FALSE(ReportHandoffReady(dir / "missing", true, ""));
}

TEST(WaitHandoffAcceptance, AnswersWithinOnePollOfTheApplication) {
  testsupport::UpdaterTempDir dir;
  testsupport::UpdaterFakeClock clock;
  // The file appears during the seventh sleep and the next look finds it, so exactly seven sleeps
  // of 100 ms are recorded out of the 30 s allowed.
  clock.onSleep = [&](int sleeps) {
    if (sleeps == 7) writeTextFile(dir / "accepted", "");
  };
  ASSERT_TRUE(WaitHandoffAcceptance(dir.path(), 30s, 100ms, clock));
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::nanoseconds>(7, 100ms));
}

TEST(WaitHandoffAcceptance, CancelWinsAndSilenceTimesOut) {
  testsupport::UpdaterTempDir dir;
  {
    testsupport::UpdaterFakeClock clock;
    auto r = WaitHandoffAcceptance(dir.path(), 30s, 100ms, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kNoAnswer);
    // 30 s at 100 ms per poll gives 300 sleeps before the wait gives up.
    EXPECT_EQ(clock.sleeps.size(), 300u);
  }
  // With both files present the cancellation is reported on the first look, before any sleep.
  writeTextFile(dir / "accepted", "");
  writeTextFile(dir / "cancelled", "");
  {
    testsupport::UpdaterFakeClock clock;
    auto r = WaitHandoffAcceptance(dir.path(), 30s, 100ms, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kCancelled);
    EXPECT_TRUE(clock.sleeps.empty());
  }
  fs::remove(dir / "cancelled");
  for (auto timeout : {0ns, -1ns}) {
    auto r = WaitHandoffAcceptance(dir.path(), timeout, 100ms, testsupport::UpdaterFakeClock());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kNoAnswer);  // without looking, though "accepted" exists
  }
  // An empty directory counts as accepted even with no time left, so it outranks the timeout rule
  // checked just above.
  EXPECT_TRUE(WaitHandoffAcceptance("", 0ns));
}

TEST(IsUpdateLocked, FileOrFolderLocks) {
  testsupport::UpdaterTempDir dir;
  EXPECT_FALSE(IsUpdateLocked(dir.path()));
  EXPECT_FALSE(IsUpdateLocked(""));
  // Only the existence of the name counts: the file is empty, and an empty folder of the same name
  // locks just as well.
  writeTextFile(dir / ".update-locked", "");
  EXPECT_TRUE(IsUpdateLocked(dir.path()));
  fs::remove(dir / ".update-locked");
  fs::create_directory(dir / ".update-locked");
  EXPECT_TRUE(IsUpdateLocked(dir.path()));
}

TEST(UpdateResultFile, ReadsDecodesAndClears) {
  testsupport::UpdaterTempDir dir;
  auto none = ReadUpdateResult(dir.path());
  ASSERT_TRUE(none);
  // A missing file is a successful read of nothing, which callers must tell apart from a failed
  // read.
  EXPECT_FALSE(none->has_value());

  const UpdateResult written{.Status = "failed",
                             .Reason = "health <timeout>",
                             .OldVer = "1.0.0",
                             .NewVer = "1.1.0",
                             .UpdatedAt = "2026-01-02 03:04:05"};
  EXPECT_EQ(encodeUpdateResult(written),
            R"({"status":"failed","reason":"health \u003ctimeout\u003e","old_version":"1.0.0",)"
            R"("new_version":"1.1.0","updated_at":"2026-01-02 03:04:05"})");
  writeTextFile(dir / "update-result.json", encodeUpdateResult(written));
  auto read = ReadUpdateResult(dir.path());
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->Reason, "health <timeout>");
  EXPECT_EQ((*read)->UpdatedAt, "2026-01-02 03:04:05");

  // Keys match whatever their letter case, unknown keys such as extra are ignored, and absent ones
  // leave their field empty.
  writeTextFile(dir / "update-result.json",
                R"({"STATUS":"success","Old_Version":"2","extra":[1]})");
  read = ReadUpdateResult(dir.path());
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->Status, "success");
  EXPECT_EQ((*read)->OldVer, "2");
  EXPECT_EQ((*read)->NewVer, "");

  // Broken syntax, a number in place of a string, an array at the top level and an empty file are
  // all errors. An empty file is thus treated differently from a missing one.
  for (const char* bad : {"{not json", R"({"status":1})", "[]", ""}) {
    writeTextFile(dir / "update-result.json", bad);
    EXPECT_FALSE(ReadUpdateResult(dir.path())) << bad;
  }

  ASSERT_TRUE(ClearUpdateResult(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "update-result.json"));
  EXPECT_TRUE(ClearUpdateResult(dir.path()));  // already gone

  // A non-empty folder under the file's name can be neither read as a file nor removed by a plain
  // delete, so both calls must report failure.
  fs::create_directories(dir / "update-result.json/x");
  EXPECT_FALSE(ReadUpdateResult(dir.path()));
  EXPECT_FALSE(ClearUpdateResult(dir.path()));
}

TEST(ResolveInstallDir, MapsReleaseFoldersBackToTheirRoot) {
  testsupport::UpdaterTempDir dir;
  const std::string root = dir / "app";
  const std::string release = root + "/.updates/releases/r-2";
  fs::create_directories(release);
  fs::create_directories(root + "/.Updates/releases/r-1");
  fs::create_directories(root + "/other/releases/r-1");
  writeTextFile(root + "/other/state-1.json", "{}");

  // Without a state file the folder is not recognised.
  // Compared as paths: the answers use the system's separators.
  EXPECT_EQ(fs::path(ResolveInstallDir(release)), fs::path(release));
  // Both spellings get a state file, as other did above, so those two cases below are turned down
  // for the folder's name and not for lack of a state file.
  writeTextFile(root + "/.updates/state-main.json", "{}");
  writeTextFile(root + "/.Updates/state-main.json", "{}");

  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {release, root},
      {release + "/", root},
      {root + "/.updates/releases/./r-2/../r-2", root},
      {root + "/.Updates/releases/r-1", root + "/.Updates/releases/r-1"},
      {root + "/other/releases/r-1", root + "/other/releases/r-1"},
      {root + "/.updates/releases", root + "/.updates/releases"},
      {root, root},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fs::path(ResolveInstallDir(c.in)), fs::path(c.want)) << c.in;

  const std::string cwd = fs::current_path().string();
  // Relative input is resolved against the current folder. The checks are EXPECTs so that the line
  // restoring the old folder is still reached when one fails; later tests share this process.
  fs::current_path(root + "/.updates");
  EXPECT_EQ(fs::path(ResolveInstallDir("releases/r-2")), fs::path(root));
  EXPECT_EQ(fs::path(ResolveInstallDir(".")), fs::path(root + "/.updates"));
  fs::current_path(cwd);
}

}  // namespace
}  // namespace updater

/*
 * Checks that replacing a file leaves either the old or the new content, through plain success,
 * ordinary failures and a writer killed midway. For the last, a helper process rewrites the target
 * endlessly while the test kills it at random moments and inspects what is left. Leftovers are
 * recognised by a name prefix, which must stay the one WriteFileAtomic uses, or the checks for
 * stray files would pass without seeing them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "platform/fs_ops.h"
#include "tests/support/updater_fixtures.h"
#include "updater/coordination/atomic_file.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testsupport::readTextFile;

// Looks only in dir itself, not in its subfolders, and returns bare names.
std::vector<std::string> tempFilesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".update-write-")) out.push_back(name);
  }
  return out;
}

TEST(WriteFileAtomic, ReplacesContentAndMode) {
  testsupport::UpdaterTempDir dir;
  const std::string target = dir / "state.json";
  ASSERT_TRUE(WriteFileAtomic(target, "old", 0644));
  ASSERT_TRUE(WriteFileAtomic(target, "new content", 0600));
  EXPECT_EQ(readTextFile(target), "new content");
  // Modes are compared only where the file system keeps them; the content checks hold everywhere.
  const bool modes = testsupport::filesKeepUnixModes();
  if (modes) {
    EXPECT_EQ(testsupport::fileMode(target), 0600u);
  }
  ASSERT_TRUE(WriteFileAtomic(target, "", 0640));
  EXPECT_EQ(readTextFile(target), "");
  if (modes) {
    EXPECT_EQ(testsupport::fileMode(target), 0640u);
  }
  EXPECT_TRUE(tempFilesIn(dir.path()).empty());
}

TEST(WriteFileAtomic, NormalFailuresLeaveTargetAndNoTemporaryFile) {
  testsupport::UpdaterTempDir dir;
  EXPECT_FALSE(WriteFileAtomic(dir / "missing/state.json", "x", 0644));

  // The replace fails: the target is a folder.
  fs::create_directories(dir / "busy.json/inner");
  auto r = WriteFileAtomic(dir / "busy.json", "x", 0644);
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(dir / "busy.json"));

  // A C call would stop at the zero and write "a" instead, so the test also checks that no such
  // file appeared.
  const std::string withZero = (dir / "a") + std::string(1, '\0') + "b";
  EXPECT_FALSE(WriteFileAtomic(withZero, "x", 0644));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_TRUE(tempFilesIn(dir.path()).empty());
}

TEST(ReplaceFile, MovesSourceOverTarget) {
  testsupport::UpdaterTempDir dir;
  testsupport::writeTextFile(dir / "new", "new");
  testsupport::writeTextFile(dir / "old", "old");
  ASSERT_TRUE(ReplaceFile(dir / "new", dir / "old"));
  EXPECT_EQ(readTextFile(dir / "old"), "new");
  EXPECT_FALSE(fs::exists(dir / "new"));
  // The first call moved the source away, so the same call now has nothing to move.
  auto missing = ReplaceFile(dir / "new", dir / "old");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::isNotFound(missing.error()));
  // The explicit length keeps the zero and the y; without it the name would end at "x".
  EXPECT_FALSE(ReplaceFile(dir / "old", dir / std::string("x\0y", 3)));
  EXPECT_EQ(readTextFile(dir / "old"), "new");
}

// Writes 4 MiB of A or of B over args[0], alternating, until killed; tells the parent once the
// first write is done.
int writeForever(int toParent, int, const std::vector<std::string>& args) {
  const std::string contentA(4 << 20, 'A');
  const std::string contentB(4 << 20, 'B');
  // Round 0 writes B. The test starts with A in the target, so the first write changes the
  // content.
  for (int i = 0;; ++i) {
    if (!WriteFileAtomic(args.at(0), i % 2 ? contentA : contentB, 0644)) return 1;
    if (i == 0) testsupport::writeByte(toParent, 'w');
  }
}
// Registered during static initialisation, so a test program started again as the helper can find
// the body by name before any test runs.
[[maybe_unused]] const bool kWriterRegistered =
    testsupport::registerUpdaterChildBody("write-forever", writeForever);

// A writer killed at any moment leaves the complete old or the complete new content; at most a
// temporary file stays beside it.
TEST(WriteFileAtomic, KilledWriterNeverTearsTheTarget) {
  testsupport::UpdaterTempDir dir;
  const std::string target = dir / "state.json";
  const std::string contentA(4 << 20, 'A');
  const std::string contentB(4 << 20, 'B');
  ASSERT_TRUE(WriteFileAtomic(target, contentA, 0644));
  std::mt19937 random(std::random_device{}());
  int killedMidWrite = 0;
  for (int round = 0; round < 8; ++round) {
    auto child = testsupport::startUpdaterChild("write-forever", {target});
    // Waits for the first finished write, so the kill lands in the writing loop and not in the
    // helper's start-up.
    ASSERT_EQ(testsupport::readByte(child.fromChild), 'w');
    // A pause of 0 to 19.999 ms spreads the kills over different points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    testsupport::killUpdaterChild(child.pid);
    // The status proves that the kill ended the helper; a failed write would have returned 1.
    // Waiting also ensures that nothing changes the folder during the checks below.
    EXPECT_EQ(testsupport::waitChild(child.pid), testsupport::kKilledStatus);
    testsupport::closePipe(child.fromChild);
    testsupport::closePipe(child.toChild);

    const std::string content = readTextFile(target);
    EXPECT_TRUE(content == contentA || content == contentB) << "round " << round;
    const auto temps = tempFilesIn(dir.path());
    // The helper writes one file at a time, so a kill can strand only one temporary file.
    EXPECT_LE(temps.size(), 1u);
    if (!temps.empty()) ++killedMidWrite;
    // Without this, a leftover would be counted again in the next round.
    for (const auto& name : temps) fs::remove(dir / name);
  }
  // Most of a writer's time is spent between creating and renaming its temporary file.
  EXPECT_GT(killedMidWrite, 0);
}

}  // namespace
}  // namespace updater

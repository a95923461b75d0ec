// Recording files: their folder and names, appends that reach the file whole, and a failed
// write that leaves the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/child_process.h"
#include "vistel/host/recordings.h"

namespace vistel {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Checks recording files at two levels. RecordingFile is driven directly in a temporary folder for
// naming, appending and recovery from a failed write; WindowRecording is then driven as the page
// does, with base64 fragments and files beside the running program. Tests read files back through
// this helper, which turns an unreadable file into the text "<missing>", so that it fails a
// comparison instead of ending the test process.
std::string readText(const std::string& path) {
  auto bytes = platform::readFile(path);
  return bytes ? *bytes : "<missing>";
}

std::string fileName(const std::string& path) {
  return base::pathToUtf8(base::utf8ToPath(path).filename());
}

// The serial becomes a single folder name: the colon turns into "_" and ".." into "__", so it
// cannot climb out of recordings. An empty serial gives the shared parent folder, which the
// cleanup at the end relies on.
TEST(Recordings, LiveBesideScreenshotsUnderTheSameSerialFolder) {
  EXPECT_EQ(fs::path(recordingFolder("/root", "dev:1")), fs::path("/root/recordings/dev_1"));
  EXPECT_EQ(fs::path(recordingFolder("/root", "..")), fs::path("/root/recordings/__"));
  EXPECT_EQ(fs::path(recordingFolder("/root", "")), fs::path("/root/recordings"));
}

TEST(Recordings, FilesAreNamedByLocalTimeAndNeverReuseAName) {
  TempDir dir;
  const std::regex named(R"((\d{14})(-(\d+))?\.mp4)");
  std::vector<std::string> names;
  // Three recordings started back to back usually fall within one second, which is when names
  // would collide.
  for (int i = 0; i < 3; ++i) {
    auto file = RecordingFile::startIn(dir.path(), "设备:1");
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->append("file " + std::to_string(i)));
    ASSERT_TRUE(file->finish());
    EXPECT_EQ(fs::path(base::utf8ToPath(file->path())).parent_path(),
              base::utf8ToPath(base::joinUtf8Path(dir.path(), "recordings/设备_1")));
    names.push_back(fileName(file->path()));
  }
  std::smatch m;
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(std::regex_match(names[i], m, named)) << names[i];
    // Each file still holds its own text, so no later recording wrote over an earlier one.
    EXPECT_EQ(readText(base::joinUtf8Path(recordingFolder(dir.path(), "设备:1"), names[i])),
              "file " + std::to_string(i));
  }
  // Within one second the names go on "-2", "-3", ...
  if (names[0].substr(0, 14) == names[1].substr(0, 14)) {
    EXPECT_EQ(names[1].substr(14), "-2.mp4");
  }
  // These hold even when the clock moves to the next second between two starts and no suffix is
  // needed.
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
}

TEST(Recordings, FragmentsAreAppendedInOrder) {
  TempDir dir;
  auto file = RecordingFile::startIn(dir.path(), "D");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->append("head,"));
  // The file holds every fragment as soon as its append returns, before the recording ends.
  EXPECT_EQ(readText(file->path()), "head,");
  // The length 9 counts the zero byte in the middle; with the 5 bytes of "head," the file must
  // reach 14.
  ASSERT_TRUE(file->append(std::string("frag\0ment", 9)));
  EXPECT_EQ(readText(file->path()), std::string("head,frag\0ment", 14));
  ASSERT_TRUE(file->finish());
}

#ifndef _WIN32
// A disk that fills up mid-fragment: the fragment is taken back, the earlier ones stay.
TEST(Recordings, AFailedAppendLeavesTheFileAsItWas) {
  TempDir dir;
  auto file = RecordingFile::startIn(dir.path(), "D");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->append(std::string(1000, 'a')));
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the size limit raises SIGXFSZ, which ends the process by default. When it is
  // ignored, the write reports an error instead.
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 1500 lies between the 1000 bytes already written and the 5000 wanted, so up to 500 bytes of
  // the fragment may reach the file before the failure and must be taken back. Only the soft limit
  // is lowered, so it can be raised again afterwards.
  small.rlim_cur = 1500;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = file->append(std::string(4000, 'b'));
  // The limit and the signal handler apply to the whole process, so they are restored before any
  // check can leave the test.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(failed);
  EXPECT_EQ(readText(file->path()), std::string(1000, 'a'));
  // The next append must continue right after byte 1000, with no gap or remains of the failed
  // fragment.
  ASSERT_TRUE(file->append("c"));
  EXPECT_EQ(readText(file->path()), std::string(1000, 'a') + "c");
}
#endif

// The window's recording under the program's folder, as the page's functions use it.
TEST(Recordings, AWindowWritesOneRecordingAtATimeBesideTheProgram) {
  const std::string serial = "vt-rec:" + std::to_string(platform::currentPid());
  auto root = platform::currentExecutableFolder();
  ASSERT_TRUE(root);
  const std::string folder = recordingFolder(*root, serial);
  WindowRecording recording;
  // Before the first start there is no file to append to, so the call fails.
  EXPECT_FALSE(recording.append("ZWFybHk="));
  auto first = recording.start(serial);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(recording.append("b25l" /* one */));
  // A fragment that does not decode is refused whole; the first file ends up with "one" and
  // nothing else.
  EXPECT_FALSE(recording.append("not base64!"));
  auto second = recording.start(serial);  // finishes the first
  ASSERT_TRUE(second);
  ASSERT_TRUE(recording.append("dHdv" /* two */));
  auto stopped = recording.stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, second->path);
  // Stopping with no recording open is not an error and gives an empty path.
  EXPECT_EQ(*recording.stop(), "");
  EXPECT_FALSE(recording.append("bGF0ZQ=="));
  EXPECT_NE(first->token, second->token);
  // The texts are kept in memory so that the folder can be removed before the comparisons.
  const std::string one = readText(first->path), two = readText(second->path);
  std::error_code ec;
  fs::remove_all(base::utf8ToPath(folder), ec);
  fs::remove(base::utf8ToPath(recordingFolder(*root, "")), ec);  // only when empty
  EXPECT_EQ(fs::path(base::utf8ToPath(first->path)).parent_path(), base::utf8ToPath(folder));
  EXPECT_EQ(one, "one");
  EXPECT_EQ(two, "two");
}

}  // namespace
}  // namespace vistel

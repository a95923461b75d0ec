#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/env.h"
#include "platform/files.h"
#include "updater/launcher/release_state.h"
#include "updater/launcher/sha256.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

class ReleaseStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("release-state-" + std::to_string(platform::currentPid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static releaseState validState() {
    releaseState s;
    s.Exe = "zembrick.exe";
    s.Current = {".updates/releases/candidate-1", "1.0.0", false};
    s.HealthPort = 8081;
    s.HealthPath = "/api/health";
    return s;
  }
  std::string statePath(uint64_t n) const {
    return (root_ / ".updates" / stateFileName(n)).string();
  }
  std::string root() const { return root_.string(); }

  fs::path root_;
};

TEST_F(ReleaseStateTest, NoStateFolderReadsAsNothing) {
  auto state = readReleaseState(root());
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->has_value());
}

TEST_F(ReleaseStateTest, SaveThenReadRoundTripsWithChecksummedEnvelope) {
  releaseState s = validState();
  s.Previous = releaseRef{".updates\\releases\\baseline-1", "0.9.0", true};
  s.Args = {"--port", "8081"};
  ASSERT_TRUE(saveReleaseState(root(), s));
  EXPECT_EQ(s.Sequence, 1u);
  const std::string text = *platform::readFile(statePath(1));
  const std::string payload = encodeReleaseState(s);
  EXPECT_EQ(text, "{\"payload\":" + payload + ",\"sha256\":\"" + sha256Hex(payload) + "\"}");
  EXPECT_NE(payload.find("\"legacy\":true"), std::string::npos);
  EXPECT_EQ(payload.find("pending"), std::string::npos);

  auto read = readReleaseState(root());
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->Sequence, 1u);
  EXPECT_EQ((*read)->Previous->Dir, ".updates\\releases\\baseline-1");
  EXPECT_TRUE((*read)->Previous->Legacy);
  EXPECT_EQ((*read)->Args, s.Args);
}

TEST_F(ReleaseStateTest, DamagedNewestFallsBackAndSaveSkipsTakenNumbers) {
  releaseState s = validState();
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(saveReleaseState(root(), s));
  // One payload byte changed in 7, an upper-case digest in 6: both skipped.
  std::string seven = *platform::readFile(statePath(7));
  seven[seven.find("1.0.0")] = '2';
  std::ofstream(statePath(7), std::ios::trunc) << seven;
  std::string six = *platform::readFile(statePath(6));
  const size_t digest = six.find("\"sha256\":\"") + 10;
  for (size_t i = digest; i < digest + 64; ++i) six[i] = char(std::toupper(six[i]));
  std::ofstream(statePath(6), std::ios::trunc) << six;

  auto read = readReleaseState(root());
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->Sequence, 5u);
  releaseState next = **read;
  ASSERT_TRUE(saveReleaseState(root(), next));
  EXPECT_EQ(next.Sequence, 8u);
}

TEST_F(ReleaseStateTest, OnlyDamagedSnapshotsAreCorrupt) {
  fs::create_directories(root_ / ".updates");
  std::ofstream(statePath(1)) << "{\"payload\":{},\"sha256\":\"00\"}";
  std::ofstream(statePath(2)) << "not json";
  auto read = readReleaseState(root());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), kStateCorrupt);
}

TEST_F(ReleaseStateTest, ValidationRules) {
  struct Case {
    const char* name;
    void (*change)(releaseState&);
    const char* want;  // nullptr: valid
  } cases[] = {
      {"managed exe", [](releaseState&) {}, nullptr},
      {"exe in folder", [](releaseState& s) { s.Exe = "sub\\zembrick.exe"; },
       "invalid release executable"},
      {"other exe", [](releaseState& s) { s.Exe = "app.exe"; }, "invalid release executable"},
      {"upper exe", [](releaseState& s) { s.Exe = "Brannock"; }, nullptr},
      {"escaping pending",
       [](releaseState& s) {
         s.Pending = releaseRef{".updates\\releases\\..\\evil", "2", false};
       },
       "invalid release directory"},
      {"drive path", [](releaseState& s) { s.Current.Dir = "C:\\x"; }, "invalid release directory"},
      {"other folder", [](releaseState& s) { s.Current.Dir = ".updates/other\\y"; },
       "invalid release directory"},
      {"bare prefix", [](releaseState& s) { s.Current.Dir = ".updates/releases/"; },
       "invalid release directory"},
      {"no version", [](releaseState& s) { s.Current.Version = ""; }, "invalid release directory"},
      {"port 0", [](releaseState& s) { s.HealthPort = 0; }, "invalid release health endpoint"},
      {"port 65536", [](releaseState& s) { s.HealthPort = 65536; },
       "invalid release health endpoint"},
      {"relative path", [](releaseState& s) { s.HealthPath = "api/health"; },
       "invalid release health endpoint"},
  };
  for (const auto& c : cases) {
    releaseState s = validState();
    c.change(s);
    auto valid = validateReleaseState(s);
    if (c.want == nullptr) {
      EXPECT_TRUE(valid) << c.name;
    } else {
      ASSERT_FALSE(valid) << c.name;
      EXPECT_EQ(valid.error().text(), c.want) << c.name;
      EXPECT_FALSE(saveReleaseState(root(), s)) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(root_ / ".updates" / stateFileName(1)));
}

TEST_F(ReleaseStateTest, TrialClaimIsOneShot) {
  const releaseRef release{".updates/releases/candidate-9", "2.0.0", false};
  fs::create_directories(releaseDirPath(root(), release));
  auto first = claimReleaseTrial(root(), release);
  auto second = claimReleaseTrial(root(), release);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*second);
  EXPECT_EQ(*platform::readFile(releaseDirPath(root(), release) + "/.trial-started"),
            "trial started\n");
  auto missing = claimReleaseTrial(root(), releaseRef{".updates/releases/none", "1", false});
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace updater

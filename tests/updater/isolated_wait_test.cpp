// The isolated update's waits for the launcher and its check of where a candidate lies.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/support/updater_fixtures.h"
#include "updater/coordination/single_instance.h"
#include "updater/isolated/candidate.h"
#include "updater/isolated/launcher_wait.h"
#include "updater/isolated/timings.h"
#include "updater/launcher/identity.h"
#include "updater/program/result_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::UpdaterTempDir;
using updater::isolated::waitLauncherResult;

// The wait has three answers: true for success, false for failure, and no value when the time runs
// out without a usable result for the awaited version.
TEST(IsolatedWait, ResultDecidesOnlyForThePackageVersion) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // result file contents, one after another
    std::optional<bool> expected;
  };
  // Only the status and the new version vary between the cases; the other fields are fixed.
  auto result = [](const char* status, const char* version) {
    return updater::encodeUpdateResult(updater::updateResult{status, "", "1.0.0", version, "t"});
  };
  // A result that cannot decide must be passed over, not end the wait. For "another version, then
  // ours", the success of 1.5.0 is there for about 150ms, then the failure of 2.0.0 replaces it
  // and the answer is false; taking the first file would give true. The broken JSON stands for a
  // file that is not readable yet.
  const std::vector<Case> cases = {
      {"success", {result("success", "2.0.0")}, true},
      {"failed", {result("failed", "2.0.0")}, false},
      {"another version, then ours",
       {result("success", "1.5.0"), result("failed", "2.0.0")},
       false},
      {"unknown status, then success",
       {result("trying", "2.0.0"), result("success", "2.0.0")},
       true},
      {"unreadable, then success", {"{\"status\":", result("success", "2.0.0")}, true},
      {"another version only", {result("success", "1.5.0")}, std::nullopt},
      {"wrong type only", {R"({"status":"success","new_version":2})"}, std::nullopt},
      {"no file", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterTempDir root;
    // The writer runs beside the wait. Its 150ms pause is several times the 20ms poll, so each
    // content is normally seen before the next replaces it.
    std::thread writer([&] {
      for (const auto& content : c.writes) {
        testsupport::writeTextFile(root / "update-result.json", content);
        std::this_thread::sleep_for(150ms);
      }
    });
    // A deciding result ends the wait early, so 5s is only a ceiling. The cases without one use up
    // their whole limit, so theirs is short but still longer than their single write and pause.
    const auto limit = c.expected ? 5s : 600ms;
    EXPECT_EQ(waitLauncherResult(root.path(), "2.0.0", limit, 20ms), c.expected);
    // The thread uses root and c by reference and must end before either goes away; destroying a
    // joinable thread would also terminate the test program.
    writer.join();
  }
}

TEST(IsolatedWait, LauncherExitWaitsForTheLauncherMutex) {
  UpdaterTempDir root;
  // The identity is derived from the root, so the test can hold the very mutex that the wait looks
  // at without starting a launcher.
  const std::string identity = updater::launcherIdentity(root.path());
  // Even a limit of zero must succeed when nobody holds the mutex, so the wait has to look once
  // before it gives up.
  EXPECT_TRUE(updater::isolated::waitLauncherExit(root.path(), 0ms));

  auto held = updater::AcquireSingleInstance(identity);
  ASSERT_TRUE(held);
  const auto refused = updater::isolated::waitLauncherExit(root.path(), 300ms, 20ms);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(updater::IsAlreadyRunning(refused.error())) << refused.error().text();

  // The mutex is released while the wait below is already running, so that wait has to notice the
  // change by polling.
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    held->release();
  });
  EXPECT_TRUE(updater::isolated::waitLauncherExit(root.path(), 10s, 20ms));
  releaser.join();
  // The wait only looked: the mutex is free afterwards.
  EXPECT_TRUE(updater::AcquireSingleInstance(identity));
}

TEST(IsolatedWait, CandidateMustLieDirectlyInTheReleasesFolder) {
  struct Case {
    std::string folder;
    std::optional<std::string> dir;
  };
  const std::string root = "/srv/App";
  // The folders are not created here, so the paths alone decide. The name of the last folder is
  // free, but it must be exactly one level below releases. "/srv/App2" begins with the same text
  // as the root and would pass a plain prefix comparison; ".Updates" differs only in case and is
  // refused too.
  const std::vector<Case> cases = {
      {"/srv/App/.updates/releases/candidate-1", ".updates/releases/candidate-1"},
      {"/srv/App/.updates/releases/baseline-x", ".updates/releases/baseline-x"},
      {"/srv/App/.updates/releases", std::nullopt},
      {"/srv/App/.updates/releases/group/candidate-1", std::nullopt},
      {"/srv/App/.updates/candidate-1", std::nullopt},
      {"/srv/App/releases/candidate-1", std::nullopt},
      {"/srv/App2/.updates/releases/candidate-1", std::nullopt},
      {"/srv/Other/.updates/releases/candidate-1", std::nullopt},
      {"/srv/App/.Updates/releases/candidate-1", std::nullopt},
      {"/srv/App", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto dir = updater::isolated::releaseDirInRoot(root, c.folder);
    // Compared as paths: the answer uses the system's separators.
    EXPECT_EQ(dir ? std::optional(fs::path(*dir)) : std::nullopt,
              c.dir ? std::optional(fs::path(*c.dir)) : std::nullopt)
        << c.folder;
    if (!dir) {
      EXPECT_EQ(dir.error().text(), "候选版本目录非法 / Invalid candidate directory") << c.folder;
    }
  }
}

TEST(IsolatedWait, TestOverridesShortenOnlyTheNamedWaits) {
  // The unknown name and the unreadable value are skipped without stopping the parse:
  // terminate_wait comes after both and still takes effect.
  const auto t = updater::isolated::applyIsolatedOverrides(
      {}, "handoff_wait=2s,result_wait=150ms,bogus=1s,parent_graceful=x,terminate_wait=40ms");
  EXPECT_EQ(t.handoffWait, 2s);
  EXPECT_EQ(t.resultWait, 150ms);
  EXPECT_EQ(t.waits.terminateWait, 40ms);
  // Default values without overrides. They are compared with literals below, so changing a product
  // wait means changing this test as well.
  const updater::isolated::IsolatedTimings product;
  EXPECT_EQ(t.parentGraceful, product.parentGraceful);
  EXPECT_EQ(product.handoffWait, 30s);
  EXPECT_EQ(product.parentGraceful, 120s);
  EXPECT_EQ(product.parentForced, 30s);
  EXPECT_EQ(product.launcherExit, 15s);
  EXPECT_EQ(product.resultWait, 270s);
  EXPECT_EQ(product.resultPoll, 1s);
}

}  // namespace

// Pure pieces of the launcher: root identity, test timing overrides, the release environment and
// the health observation of an endpoint that does not answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/text_case.h"
#include "tests/support/updater_fixtures.h"
#include "updater/launcher/health.h"
#include "updater/launcher/identity.h"
#include "updater/launcher/release_process.h"
#include "updater/launcher/sha256.h"
#include "updater/launcher/timings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks launcher functions without an installed release: the identity derived from a root folder,
// the parsing of timing overrides, the variables and arguments of a release, and the health wait
// when nothing answers. The tests share no state and can run in any order. Only the identity test
// creates files; the health tests aim at a loopback port where no answer is expected.
TEST(LauncherIdentity, EveryWrittenFormOfOneRootGivesOneIdentity) {
  testsupport::UpdaterTempDir temp;
  // The temporary folder may itself lie behind a link. The expected hash is built from the
  // resolved path, so the root is resolved here first.
  const std::string root = fs::canonical(temp.path()).string();
  fs::create_directories(root + "/App");
  const std::string identity = updater::launcherIdentity(root + "/App");
  // The system's own separators in the hashed text, as the system writes the root.
  const std::string hashed = (fs::path(base::lowerUnicode(root)) / "app").string();
  // The name keeps the first 24 of the 64 hex digits, after a fixed prefix. A change to the hashed
  // text or to the cut gives the same root another identity, and locks taken under the old name no
  // longer meet the new ones.
  EXPECT_EQ(identity, "Orvane-Launcher-" + updater::sha256Hex(hashed).substr(0, 24));
  // The folder x is never created, so "x/.." has to cancel out without it.
  std::vector<std::string> forms = {root + "/App/", root + "/x/../App", root + "//App/."};
  // The system may refuse to create a link; that form is then left out and the others still count.
  if (testsupport::makeSymlink(root + "/App", root + "/link", true))
    forms.push_back(root + "/link");
  for (const std::string& form : forms) {
    EXPECT_EQ(updater::launcherIdentity(form), identity) << form;
  }
  EXPECT_NE(updater::launcherIdentity(root + "/Other"), identity);
  // A path that does not exist is still cleaned and lower-cased.
  EXPECT_EQ(updater::normalizeRoot("/No/Such/./Dir/"),
            fs::path("/no/such/dir").make_preferred().string());
}

TEST(LauncherTimings, OverridesReplaceOnlyTheNamedWaits) {
  const auto t = updater::applyTimingOverrides(
      {}, "trial_limit=3s,trial_stable=250ms,interval=50ms,bogus=1s,stop_wait=x,rollback_limit");
  // The first three values come from the text. The unknown name, the unreadable "x" and the entry
  // without "=" are skipped without spooling their neighbours, so everything from stopWait down
  // keeps its default.
  EXPECT_EQ(t.trialLimit, 3s);
  EXPECT_EQ(t.trialStable, 250ms);
  EXPECT_EQ(t.interval, 50ms);
  EXPECT_EQ(t.stopWait, 10s);
  EXPECT_EQ(t.rollbackLimit, 120s);
  EXPECT_EQ(t.rollbackStable, 5s);
  EXPECT_EQ(t.reconcileLimit, 15s);
  EXPECT_EQ(t.lockRetries, 30);
}

TEST(LauncherEnvironment, ReleaseVariablesAreReplacedAndKeptInOrder) {
  // ORVANE_INSTALL_ROOTX begins like a replaced variable but must survive: names are compared
  // whole, up to the "=".
  const std::vector<std::string> own = {"A=1", "ORVANE_RELEASE_ROOT=/old", "B=2",
                                        "ORVANE_INSTALL_ROOT=/old", "ORVANE_INSTALL_ROOTX=keep"};
  EXPECT_EQ(
      updater::releaseEnvironment(own, "/r", "/r/.updates/releases/c", false),
      (std::vector<std::string>{"A=1", "B=2", "ORVANE_INSTALL_ROOTX=keep", "ORVANE_INSTALL_ROOT=/r",
                                "ORVANE_RELEASE_ROOT=/r/.updates/releases/c"}));
  // With the last argument true no release root is set, and the inherited /old value is still
  // removed.
  EXPECT_EQ(updater::releaseEnvironment(own, "/r", "/r/.updates/releases/c", true),
            (std::vector<std::string>{"A=1", "B=2", "ORVANE_INSTALL_ROOTX=keep",
                                      "ORVANE_INSTALL_ROOT=/r"}));
  // One or two dashes are accepted at any position; three dashes or none are not.
  EXPECT_TRUE(updater::hasMaintenanceArgument({"x", "-add-super-admin"}));
  EXPECT_TRUE(updater::hasMaintenanceArgument({"--add-super-admin"}));
  EXPECT_FALSE(updater::hasMaintenanceArgument({"---add-super-admin", "add-super-admin"}));
}

TEST(LauncherHealth, SilentEndpointFailsWithTheLastObservationAfterTheLimit) {
  updater::releaseState state;
  state.HealthPort = 9;  // discard: nothing listens on loopback here
  state.HealthPath = "/api/health";
  const updater::releaseProcess neverEnds;
  const auto started = std::chrono::steady_clock::now();
  // The required stable time of 10s exceeds the 600ms limit, so this wait could not succeed even
  // if something answered.
  const auto outcome = updater::waitReleaseHealth(neverEnds, state, "1.2.3", 600ms, 10s, 100ms);
  ASSERT_FALSE(outcome);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
  const std::string text = outcome.error().text();
  EXPECT_TRUE(
      text.starts_with("版本 1.2.3 未通过持续健康检查 / Release 1.2.3 failed sustained "
                       "health check; url=http://127.0.0.1:9/api/health; "
                       "required_stable=10s; last=Get \"http://127.0.0.1:9/api/health\": "))
      << text;
}

TEST(LauncherHealth, ZeroLimitFailsBeforeAnyRequest) {
  updater::releaseState state;
  state.HealthPort = 9;
  state.HealthPath = "/h";
  const auto outcome =
      updater::waitReleaseHealth(updater::releaseProcess(), state, "1", 0ms, 1s, 100ms);
  ASSERT_FALSE(outcome);
  // The last observation still has its starting text, which shows that no request was made.
  EXPECT_TRUE(outcome.error().text().ends_with("last=尚未收到响应 / No response received"))
      << outcome.error().text();
}

}  // namespace

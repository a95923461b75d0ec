// How a package spells a path must not decide whether a rule holds: every form of a preserve
// rule keeps the user's data through a success, a rollback and an interrupted update repaired,
// and entry names climbing through ".." or spelled with "\", other letter case or a short (8.3)
// name reach neither preserved data, nor the trusted keys, nor the updater's own files. The real
// updater, real zips, real signatures.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_names.h"
#include "tests/support/short_names.h"
#include "tests/updater/inplace_install.h"
#include "tests/updater/signing_keys.h"

namespace inplace_test {
namespace {

// Stands for what the user had before the update. It differs from every text the packages carry,
// such as "the package's rows" and "planted", so a single overwrite shows up in the comparison.
constexpr const char* kUserRows = "the user's rows";

// Asks the platform's own key function instead of testing for an operating system: the key of "A"
// is "a" only where letter case does not tell names apart.
bool namesFoldCase() {
  return platform::fileNameKey("A") == "a";
}

// Returns the exit code of the updater run in repair mode. A process that does not start and one
// still running after 60 seconds both give -1, so a caller expecting 0 fails either way.
int runRepairCommand(const Installation& install) {
  testing_support::ChildProcess::Options options;
  options.args = {"--recover-interrupted", "--install-dir", install.app().string()};
  options.setEnv["ORVANE_TEST_INPLACE_TIMINGS"] = kFastTimings;
  options.stderrPath = (install.root() / "repair-stderr.log").string();
  auto child = testing_support::ChildProcess::start(testing_support::binPath("updater"), options);
  if (!child) return -1;
  const auto code = child->waitExit(60s);
  return code ? *code : -1;
}

// Names in the key folder, as the administrator sees them (the record included).
std::vector<std::string> keyFolder(const Installation& install) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened, for instance because it is
  // absent, yields no entries instead of throwing. An installation without trusted keys therefore
  // gives an empty list, and a key planted there later makes the lists differ.
  for (const auto& entry : fs::directory_iterator(install.app() / ".update-keys", ec)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets two listings be compared as plain vectors.
  std::sort(names.begin(), names.end());
  return names;
}

enum class Outcome { success, rollback, interruptedThenRepaired };

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::success:
      return "success";
    case Outcome::rollback:
      return "rollback";
    case Outcome::interruptedThenRepaired:
      return "interrupted then repaired";
  }
  return "";
}

// Runs one update to the given outcome; false (with a failure) when it did not get there.
void updateTo(Installation& install, Outcome outcome) {
  // A failed ASSERT leaves only this function: the failure is recorded, but the caller goes on to
  // its own checks.
  switch (outcome) {
    case Outcome::success:
      ASSERT_EQ(install.runUpdater(), 0) << install.log();
      return;
    case Outcome::rollback:
      // Nothing here makes the update fail. The caller must have written a package whose
      // configuration sets status_code to 500, otherwise the run ends with 0 and this check fails.
      ASSERT_EQ(install.runUpdater(), 6) << install.log();
      return;
    case Outcome::interruptedThenRepaired: {
      UpdaterRun run;
      // The updater stops itself once it has unpacked, so the kill lands at a known point with the
      // package's files already in place, not wherever timing happens to put it.
      run.env["ORVANE_TEST_INPLACE_PAUSE"] = "extracted";
      auto updater = install.startUpdater(run);
      ASSERT_TRUE(updater);
      ASSERT_TRUE(eventually(
          [&] {
            return install.stderrText().find("updater paused at extracted") != std::string::npos;
          },
          60s))
          << install.log();
      updater->kill();
      // Confirms that the updater died from the kill and did not finish by itself, and that it is
      // gone before the repair command starts on the same installation.
      ASSERT_EQ(updater->waitExit(10s), testing_support::kKilledExitStatus);
      ASSERT_EQ(runRepairCommand(install), 0) << install.log();
      return;
    }
  }
}

TEST(InPlaceNameRules, EveryFormOfAPreserveRuleKeepsTheUsersDataWhateverTheOutcome) {
  // All of these name the same folder: in "./x/../data" the "." drops out and "x" is cancelled by
  // "..", which leaves "data", here also without a closing separator.
  std::vector<std::string> forms = {"data/", "data\\", "/data/", "./x/../data"};
  // Where letter case counts, "Data/" names another folder and says nothing about "data/", so this
  // form is tried only where the two are one.
  if (namesFoldCase()) forms.push_back("Data/");
  for (const std::string& form : forms) {
    for (const Outcome outcome :
         {Outcome::success, Outcome::rollback, Outcome::interruptedThenRepaired}) {
      SCOPED_TRACE("preserve " + form + ", " + outcomeName(outcome));
      Installation install;
      writeFile(install.app() / "data/user.db", kUserRows);
      const Json config =
          outcome == Outcome::rollback ? Json{{"status_code", 500}} : Json::object();
      auto entries = install.packageEntries(config, Json{{"preserve", {form}}});
      // The two entries try different things: this one replaces a file the user has, the next adds
      // a file the user never had. A preserved folder must refuse both.
      entries.push_back(testsupport::zipFile("data/user.db", "the package's rows"));
      entries.push_back(testsupport::zipFile("data/new/settings.ini", "package settings"));
      install.writePackage(entries);

      updateTo(install, outcome);

      EXPECT_EQ(readFile(install.app() / "data/user.db"), kUserRows);
      EXPECT_EQ(readFile(install.app() / "data/user.txt"), "old user data");
      EXPECT_FALSE(fs::exists(install.app() / "data/new")) << "the package wrote into data/";
      // Shows that the intended outcome was reached, so the data was not kept merely because the
      // update did nothing. A repaired update goes back to the old page, just as a rollback does.
      EXPECT_EQ(readFile(install.app() / "web/index.html"),
                outcome == Outcome::success ? "new page" : "old page");
      install.killEverything();
    }
  }
}

TEST(InPlaceNameRules, HostileEntryNamesReachNeitherDataNorKeysNorTheUpdatersFiles) {
  struct Case {
    std::string name;
    int exitCode;  // 4: refused during unpacking and rolled back
  };
  // The exit code depends on where the name ends up. "x/../data/user.db" comes back to
  // data/user.db inside the installation: the update succeeds and the entry has no effect.
  // "x/../../planted.txt" goes down one level and up two, so it would land beside the
  // installation, and the whole update is refused.
  const std::vector<Case> cases = {
      {"x/../data/user.db", 0},       {"./x/./../data/user.db", 0},
      {"x\\..\\data\\user.db", 0},    {"x/../.update-keys/evil.pem", 0},
      {".update-keys\\evil.pem", 0},  {".UPDATE-KEYS/evil.pem", 0},
      {".update-keys./evil.pem", 0},  {"x/../logs/planted.log", 0},
      {"x/../update-result.json", 0}, {"x/../../planted.txt", 4},
      {"..\\planted.txt", 4},
  };
  // Without trusted keys the listing starts out empty, so that round catches a package that brings
  // in a first key; with them, one that adds to the existing keys.
  for (const bool withKeys : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (withKeys ? ", signed with trusted keys" : ", no trusted keys"));
      Installation install;
      writeFile(install.app() / "data/user.db", kUserRows);
      std::optional<signing_test::Publisher> publisher;
      if (withKeys) {
        publisher = signing_test::makePublisher(install.root() / "keys", "publisher");
        signing_test::trust(install.app(), publisher->publicPem());
      }
      const std::vector<std::string> keysBefore = keyFolder(install);
      // A genuine public key from another publisher, so the entry offers a usable key and not just
      // text with a .pem name.
      const std::string stranger =
          signing_test::makePublisher(install.root() / "keys", "stranger").publicPem();
      auto entries = install.packageEntries(Json::object(), Json{{"preserve", {"data/"}}});
      const std::string content = c.name.ends_with(".pem") ? stranger : "planted";
      entries.push_back(testsupport::zipFile(c.name, content));
      install.writePackage(entries);
      // Signing comes after the package is written, so the signature covers the hostile entry too
      // and the name alone decides what happens to it.
      if (publisher) publisher->sign(install.zipPath());

      ASSERT_EQ(install.runUpdater(), c.exitCode) << install.log();

      EXPECT_EQ(readFile(install.app() / "data/user.db"), kUserRows);
      std::vector<std::string> keysAfter = keyFolder(install);
      std::erase(keysAfter, ".known-keys");  // the record a verified success keeps
      EXPECT_EQ(keysAfter, keysBefore);
      EXPECT_FALSE(fs::exists(install.app() / "logs/planted.log"));
      EXPECT_FALSE(fs::exists(install.root() / "planted.txt"));
      EXPECT_NE(install.result().value("status", ""), "") << "the result file was overwritten";
      EXPECT_EQ(readFile(install.app() / "web/index.html"),
                c.exitCode == 0 ? "new page" : "old page");
      install.killEverything();
    }
  }
}

// Windows answers to an item's short name as well as to its long one (Wine makes hashed ones,
// "_UPD~NIN" for ".update-keys"): spelled by them, the key folder, preserved paths and the
// updater's own files are kept just the same, through a success and through a rollback.
TEST(InPlaceNameRules, ShortNamesReachNeitherTheKeyFolderNorPreservedPathsNorTheUpdatersFiles) {
  for (const Outcome outcome : {Outcome::success, Outcome::rollback}) {
    SCOPED_TRACE(outcomeName(outcome));
    Installation install;
    writeFile(install.app() / "user-data/user.db", kUserRows);
    writeFile(install.app() / "settings.json", "the user's settings");
    const std::string confirmed = R"({"version":"1.0.0"})";
    writeFile(install.app() / ".update-confirmed", confirmed);
    const auto publisher = signing_test::makePublisher(install.root() / "keys", "publisher");
    signing_test::trust(install.app(), publisher.publicPem());
    // Short names belong to existing items, so they are looked up only after the files and the key
    // folder have been created.
    const auto keysAlias = testsupport::shortNameOf(install.app() / ".update-keys");
    const auto dataAlias = testsupport::shortNameOf(install.app() / "user-data");
    const auto settingsAlias = testsupport::shortNameOf(install.app() / "settings.json");
    const auto confirmedAlias = testsupport::shortNameOf(install.app() / ".update-confirmed");
    if (!keysAlias || !dataAlias || !settingsAlias || !confirmedAlias) {
      // Leaves the whole test, not just this round; one item without a short name is enough.
      GTEST_SKIP() << "this file system gives items one name only";
    }
    const std::vector<std::string> keysBefore = keyFolder(install);
    const std::string stranger =
        signing_test::makePublisher(install.root() / "keys", "stranger").publicPem();
    const Json config = outcome == Outcome::rollback ? Json{{"status_code", 500}} : Json::object();
    auto entries =
        install.packageEntries(config, Json{{"preserve", {"user-data/", "settings.json"}}});
    // The preserve rules above use the long names while these entries use the short ones, so
    // comparing spellings alone would find no match.
    entries.push_back(testsupport::zipFile(*keysAlias + "/evil.pem", stranger));
    entries.push_back(testsupport::zipFile(*dataAlias + "/user.db", "the package's rows"));
    entries.push_back(testsupport::zipFile(*settingsAlias, "the package's settings"));
    entries.push_back(testsupport::zipFile(*confirmedAlias, "planted"));
    install.writePackage(entries);
    publisher.sign(install.zipPath());

    updateTo(install, outcome);

    std::vector<std::string> keysAfter = keyFolder(install);
    // Dropped after either outcome; erasing a name that is not in the list changes nothing.
    std::erase(keysAfter, ".known-keys");
    EXPECT_EQ(keysAfter, keysBefore);
    EXPECT_EQ(readFile(install.app() / "user-data/user.db"), kUserRows);
    EXPECT_EQ(readFile(install.app() / "settings.json"), "the user's settings");
    // A success writes its own confirmation; a rollback keeps the earlier one.
    if (outcome == Outcome::rollback) {
      EXPECT_EQ(readFile(install.app() / ".update-confirmed"), confirmed);
    }
    EXPECT_EQ(readFile(install.app() / "web/index.html"),
              outcome == Outcome::success ? "new page" : "old page");
    install.killEverything();
  }
}

}  // namespace
}  // namespace inplace_test

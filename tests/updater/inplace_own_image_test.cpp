// An application that ships its updater keeps it inside the installation and runs it from there.
// Windows neither removes nor replaces a running program's file: the updater's own must stop
// neither a rollback, nor the repair of an interrupted update, nor a package that ships it, and
// everything else comes back as it was. The real updater copied into a real installation, real
// zips.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/updater/inplace_install.h"

namespace inplace_test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

constexpr const char* kLeftInPlace = "Running updater left in place";

// The installation with the updater program inside it, as its copy there is run.
class OwnUpdaterInstallation : public Installation {
 public:
  OwnUpdaterInstallation() {
    fs::copy_file(base::utf8ToPath(builtUpdater()), updaterPath());
    fs::permissions(updaterPath(), fs::perms(0755));
  }
  static std::string builtUpdater() { return testing_support::binPath("updater"); }
  std::string updaterName() const { return base::pathToUtf8(fs::path(builtUpdater()).filename()); }
  fs::path updaterPath() const { return app() / base::utf8ToPath(updaterName()); }
  UpdaterRun fromInside() const { return {.program = base::pathToUtf8(updaterPath())}; }
  // The tree without the updater's own file, which is compared on its own.
  Snapshot treeWithoutUpdater() const {
    const std::string name = updaterName();
    return snapshot(
        app(), [&](const std::string& rel) { return ignoredInComparisons(rel) || rel == name; });
  }
  bool updaterUnchanged() const { return readFile(updaterPath()) == readFile(builtUpdater()); }
};

int repairFromInside(const OwnUpdaterInstallation& install) {
  testing_support::ChildProcess::Options options;
  options.args = {"--recover-interrupted", "--install-dir", install.app().string()};
  options.setEnv["ORVANE_TEST_INPLACE_TIMINGS"] = kFastTimings;
  options.stderrPath = (install.root() / "repair-stderr.log").string();
  auto child = testing_support::ChildProcess::start(install.fromInside().program, options);
  if (!child) return -1;
  const auto code = child->waitExit(60s);
  return code ? *code : -1;
}

void expectOldVersionBack(const OwnUpdaterInstallation& install, const Snapshot& before) {
  EXPECT_TRUE(sameTree(before, install.treeWithoutUpdater()));
  EXPECT_TRUE(install.updaterUnchanged());
  EXPECT_TRUE(install.backups().empty()) << "backup left after a whole rollback";
  EXPECT_TRUE(eventually([&] {
    return install.health() == std::pair<int, std::string>{200, "1.0.0"};
  })) << "old version not healthy";
}

TEST(InPlaceOwnImage, ARollbackRunByTheUpdaterInsideTheInstallationRestoresEverything) {
  OwnUpdaterInstallation install;
  const Snapshot before = install.treeWithoutUpdater();
  install.writePackage(install.packageEntries({{"status_code", 500}}));

  ASSERT_EQ(install.runUpdater(install.fromInside()), 6) << install.log();

  expectOldVersionBack(install, before);
  if (platform::pinnedOwnImage()) {
    EXPECT_TRUE(contains(install.log(), kLeftInPlace));
  }
}

TEST(InPlaceOwnImage, TheUpdaterInsideTheInstallationRepairsAnInterruptedUpdate) {
  OwnUpdaterInstallation install;
  const Snapshot before = install.treeWithoutUpdater();
  install.writePackage(install.packageEntries());
  UpdaterRun run = install.fromInside();
  run.env["ORVANE_TEST_INPLACE_PAUSE"] = "extracted";
  auto updater = install.startUpdater(run);
  ASSERT_TRUE(updater);
  ASSERT_TRUE(eventually(
      [&] { return contains(install.stderrText(), "updater paused at extracted"); }, 60s))
      << install.log();
  updater->kill();
  ASSERT_EQ(updater->waitExit(10s), testing_support::kKilledExitStatus);

  ASSERT_EQ(repairFromInside(install), 0) << install.log();

  EXPECT_TRUE(sameTree(before, install.treeWithoutUpdater()));
  EXPECT_TRUE(install.updaterUnchanged());
  EXPECT_TRUE(install.backups().empty());
}

// Where the running file cannot be replaced, the package's copy of it is left out, said so, and
// the rest of the update goes on to its own end.
TEST(InPlaceOwnImage, APackageShippingTheRunningUpdaterEndsOnItsOwnMerits) {
  if (!platform::pinnedOwnImage()) GTEST_SKIP() << "a running program's file is replaced here";
  for (const bool healthy : {true, false}) {
    SCOPED_TRACE(healthy ? "healthy" : "rolled back");
    OwnUpdaterInstallation install;
    const Snapshot before = install.treeWithoutUpdater();
    auto entries = install.packageEntries(healthy ? Json::object() : Json{{"status_code", 500}});
    entries.push_back(testsupport::zipFile("UPDATER.EXE", "the package's updater"));
    install.writePackage(entries);

    ASSERT_EQ(install.runUpdater(install.fromInside()), healthy ? 0 : 6) << install.log();

    EXPECT_TRUE(contains(install.log(), kLeftInPlace)) << install.log();
    if (healthy) {
      EXPECT_TRUE(install.updaterUnchanged());
      EXPECT_EQ(readFile(install.app() / "web/index.html"), "new page");
    } else {
      expectOldVersionBack(install, before);
    }
    install.killEverything();
  }
}

}  // namespace
}  // namespace inplace_test

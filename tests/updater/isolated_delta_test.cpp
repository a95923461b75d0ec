// Delta packages in the isolated update: the fixture service hands over to the real updater,
// which rebuilds the release from the running one (the hand-installed program the first time,
// the current release folder after) and installs exactly the full package's files, or refuses
// the delta before a release folder is made.
#include <gtest/gtest.h>

#include <functional>

#include "tests/updater/delta_packages.h"
#include "tests/updater/inplace_tree.h"
#include "tests/updater/isolated_install.h"
#include "tests/updater/signing_keys.h"

namespace isolated_test {
namespace {

using delta_test::kFullPackageNeeded;
using testsupport::ZipEntrySpec;

// Sets up a hand-installed 1.0.0 tree and two zips, makes a delta from the pair and has the
// fixture service hand that delta to the real updater. firstRelease and nextRelease list the two
// sides, Release puts them on disk and makes the delta, and holdsExactly compares the installed
// release folder with the full zip. For a first update the delta is made, then spoiled or signed,
// and only then is the service started and asked to update. A signature covers the package's
// bytes, so a later change to the zip breaks it.
const std::string kBig = delta_test::largeFile('b');

// Same default manifest as Installation::writePackage. The layout value matters: the flow tests
// show a package with layout "flat" being refused.
Json manifestOf(const std::string& version) {
  return {{"layout", "isolated-v1"},
          {"data_compatibility", "backward-compatible"},
          {"version", version},
          {"exe", "zembrick.exe"}};
}

// Release 1.0.0 as installed by hand, with the files the deltas change, keep and move.
std::vector<ZipEntrySpec> firstRelease(const Installation& install) {
  // The manifest has to stay the first entry, because Release rewrites entry 0 to give the old zip
  // another version.
  return {testsupport::zipFile("update-manifest.json", manifestOf("1.0.0").dump()),
          testsupport::zipFile("zembrick.exe", Installation::fixtureProgram(), 0755),
          testsupport::zipFile("internal/fixture.json", install.fixtureConfig("1.0.0").dump()),
          testsupport::zipFile("admin/dist/index.html", "hand-installed page 1.0.0"),
          testsupport::zipFile("internal/big.dat", kBig),
          testsupport::zipFile("internal/keep.js", "kept script"),
          testsupport::zipFile("internal/moved-from.dat", "moving bytes")};
}

// Against firstRelease, keep.js and the program keep their bytes, moved-from.dat's bytes reappear
// as moved-to.dat, and the caller chooses big.dat. The added script has the version in its name,
// so going from 2.0.0 to 3.0.0 adds added-3.0.0.js and also drops added-2.0.0.js.
std::vector<ZipEntrySpec> nextRelease(const Installation& install, const std::string& version,
                                      const std::string& big) {
  return {testsupport::zipFile("update-manifest.json", manifestOf(version).dump()),
          testsupport::zipFile("zembrick.exe", Installation::fixtureProgram(), 0755),
          testsupport::zipFile("internal/fixture.json", install.fixtureConfig(version).dump()),
          testsupport::zipFile("admin/dist/index.html", "page " + version),
          testsupport::zipFile("admin/dist/added-" + version + ".js", "added in " + version),
          testsupport::zipFile("internal/big.dat", big),
          testsupport::zipFile("internal/keep.js", "kept script"),
          testsupport::zipFile("internal/moved-to.dat", "moving bytes")};
}

struct Release {
  // Declared first because the default values of the two zip paths below call install.base(), and
  // members are initialized in declaration order.
  Installation install;
  std::string oldZip = install.base() + "/old.zip";
  std::string fullZip = install.base() + "/full.zip";
  // Stays empty for unsigned packages, which turns sign into a no-op.
  std::optional<signing_test::Publisher> publisher;

  // baseVersion changes only the manifest inside old.zip, never the installed tree. With "0.9.0"
  // the delta claims to start from 0.9.0 while the root still holds 1.0.0.
  explicit Release(bool signedPackages, const std::string& baseVersion = "1.0.0") {
    // This overwrites the files the Installation constructor placed. The program keeps the
    // permissions of that earlier copy, since the entry's 0755 is not applied here.
    for (const auto& entry : firstRelease(install)) {
      Installation::writeFile(install.root() + "/" + entry.name, entry.data);
    }
    auto old = firstRelease(install);
    old[0].data = manifestOf(baseVersion).dump();
    testsupport::writeZip(oldZip, old);
    testsupport::writeZip(fullZip, nextRelease(install, "2.0.0", delta_test::touched(kBig)));
    // The delta takes the path that updaterArgs passes as --zip, while full.zip stays outside the
    // root as the expected content.
    delta_test::makeDelta(oldZip, fullZip, install.zipPath("2.0.0"));
    if (signedPackages) {
      publisher = signing_test::makePublisher(install.base() + "/keys", "publisher");
      signing_test::trust(install.root(), publisher->publicPem());
    }
  }
  void sign(const std::string& version) const {
    if (publisher) publisher->sign(install.zipPath(version));
  }
};

// What the release folder holds besides the launcher's trial markers and the fixture's start
// records, against a full package.
::testing::AssertionResult holdsExactly(const std::string& folder, const std::string& fullZip) {
  // Keyed maps make the comparison independent of zip and directory order. Only regular files are
  // collected, so an extra empty folder would go unnoticed.
  std::map<std::string, std::string> expected;
  for (const auto& entry : delta_test::readZip(fullZip)) expected[entry.name] = entry.data;
  std::map<std::string, std::string> actual;
  for (const auto& item : fs::recursive_directory_iterator(base::utf8ToPath(folder))) {
    // The forward-slash form is needed to match zip entry names where the system's separator is a
    // backslash.
    const std::string rel = base::pathToGenericUtf8(item.path().lexically_relative(folder));
    // Both exclusions look at the whole relative path, so they apply only at the top of the
    // release folder. A file named fixture-starts.jsonl in a subfolder would still be compared.
    if (item.is_regular_file() && !rel.starts_with(".trial-") && rel != "fixture-starts.jsonl") {
      actual[rel] = readAll(base::pathToUtf8(item.path()));
    }
  }
  if (actual == expected) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << folder << " differs from " << fullZip << ":";
  for (const auto& [name, data] : expected) {
    // contains is asked first, so operator[] never adds an empty entry to actual.
    if (!actual.contains(name) || actual[name] != data) failure << " " << name;
  }
  for (const auto& [name, data] : actual) {
    if (!expected.contains(name)) failure << " extra " << name;
  }
  return failure;
}

// Current.Dir is relative to the root. The answer is an empty string when the state cannot be
// read.
std::string currentRelease(const Installation& install) {
  const auto state = install.state();
  return state ? install.root() + "/" + state->Current.Dir : "";
}

TEST(IsolatedDelta, DeltasFromTheHandInstalledProgramAndFromAReleaseInstallTheirFullPackages) {
  for (const bool signedPackages : {false, true}) {
    SCOPED_TRACE(signedPackages ? "signed" : "unsigned");
    Release release(signedPackages);
    Installation& install = release.install;
    release.sign("2.0.0");
    install.startService("1.0.0");

    ASSERT_EQ(install.updateThroughService({"1.0.0", "2.0.0"}, 1), 0) << install.log();
    // The exit code alone would not tell a rebuilt delta from an installed full package; this log
    // line does.
    EXPECT_NE(install.log().find("Delta package rebuilt into the full package: 1.0.0 -> "),
              std::string::npos)
        << install.log();
    EXPECT_TRUE(install.waitHealthy("2.0.0"));
    EXPECT_TRUE(holdsExactly(currentRelease(install), release.fullZip));

    // The next delta's base is the release folder that runs now.
    const std::string third = install.base() + "/full-3.zip";
    testsupport::writeZip(third, nextRelease(install, "3.0.0", delta_test::touched(kBig) + "tail"));
    delta_test::makeDelta(release.fullZip, third, install.zipPath("3.0.0"));
    release.sign("3.0.0");
    // A new handoff number gives this run its own handoff folder and exit-code file. With 1 again,
    // the helper could read the first run's code and return before this update ended.
    ASSERT_EQ(install.updateThroughService({"2.0.0", "3.0.0"}, 2), 0) << install.log();
    EXPECT_TRUE(install.waitHealthy("3.0.0"));
    EXPECT_TRUE(holdsExactly(currentRelease(install), third));
  }
}

// A refused update still writes its log and its result into the root, so comparing those would
// fail a correct run.
bool ignoredInRoot(const std::string& rel) {
  return rel == "logs" || rel == "update-result.json" || rel == "fixture-starts.jsonl";
}

TEST(IsolatedDelta, ADeltaThatDoesNotRebuildItsFullPackageIsRefusedBeforeAReleaseIsMade) {
  struct Case {
    const char* name;
    std::function<void(Release&)> spoil;  // after the delta was made, before it is signed
    // Looked for anywhere in the result's reason, so a case may give just the telling part.
    std::string reason;
    bool signedPackages = false;
    std::string baseVersion = "1.0.0";
  };
  const std::vector<Case> cases = {
      {"a patched file changed by hand",
       [](Release& r) { Installation::writeFile(r.install.root() + "/internal/big.dat", "x"); },
       "An installed file differs from the delta package's base, full package needed: "
       "internal/big.dat"},
      {"an unchanged file changed by hand",
       [](Release& r) {
         // keep.js is the same in both releases, so its bytes have to come from the installed
         // copy, and a hand edit there must stop the rebuild.
         Installation::writeFile(r.install.root() + "/internal/keep.js", "edited");
       },
       "full package needed: internal/keep.js"},
      {"another base version", [](Release&) {},
       "Delta package does not apply to the installed version, full package needed: installed "
       "1.0.0, delta from 0.9.0",
       false, "0.9.0"},
      {"a corrupted patch",
       [](Release& r) { delta_test::corruptPatch(r.install.zipPath("2.0.0"), "internal/big.dat"); },
       "Delta package cannot be rebuilt, full package needed: "},
      {"a patch that makes other bytes than recorded",
       [](Release& r) {
         // One flipped bit in byte 5 gives content of the right length with another hash, so the
         // refusal has to come from the SHA-256 comparison.
         std::string other = delta_test::touched(kBig);
         other[5] ^= 1;
         delta_test::patchToOtherBytes(r.install.zipPath("2.0.0"), "internal/big.dat", kBig, other);
       },
       "internal/big.dat: the rebuilt file's SHA-256 is not the recorded one"},
      {"a signed delta changed by one byte after signing",
       [](Release& r) {
         // Signed ahead of the flip, so the signature covers the bytes as they were before the
         // change.
         r.sign("2.0.0");
         delta_test::flipByte(r.install.zipPath("2.0.0"), 100);
       },
       "Package signature check failed: no trusted key matches", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Release release(c.signedPackages, c.baseVersion);
    Installation& install = release.install;
    c.spoil(release);
    // Signing again would make the signature fit the flipped package, so one that spoil left is
    // kept. For the unsigned cases sign does nothing.
    if (!fs::exists(install.zipPath("2.0.0") + ".sig")) release.sign("2.0.0");
    install.startService("1.0.0");
    // Taken after the service has started, so the files it writes while starting are not counted
    // as the updater's changes.
    const auto before = inplace_test::snapshot(install.root(), ignoredInRoot);

    ASSERT_EQ(install.updateThroughService({"1.0.0", "2.0.0"}, 1), 2) << install.log();
    ASSERT_TRUE(install.result());
    EXPECT_NE(install.result()->Reason.find(c.reason), std::string::npos)
        << install.result()->Reason;
    if (!c.signedPackages) {
      EXPECT_NE(install.result()->Reason.find(kFullPackageNeeded), std::string::npos);
    }
    // The default of true makes a report without the "ready" key fail as well.
    EXPECT_EQ(install.ready(1).value("ready", true), false);
    EXPECT_TRUE(
        inplace_test::sameTree(before, inplace_test::snapshot(install.root(), ignoredInRoot)));
    EXPECT_FALSE(fs::exists(install.root() + "/.updates/releases"));
    EXPECT_EQ(install.healthyVersion(), "1.0.0");
  }
}

// Killed while it waits for the handoff, with the delta rebuilt and its release unpacked: the
// service still runs the old release, and the same delta then installs; the rebuilt copy the
// killed run left does not stay.
TEST(IsolatedDelta, AKilledDeltaUpdateLeavesNothingTheNextUpdateCannotTake) {
  Release release(false);
  Installation& install = release.install;
  // The updater deletes the package it was given, as the flow tests check, so a copy is kept to
  // offer the same delta twice.
  const std::string delta = install.base() + "/delta.zip";
  fs::copy_file(base::utf8ToPath(install.zipPath("2.0.0")), base::utf8ToPath(delta));
  install.startService("1.0.0");
  {
    testing_support::ChildProcess::Options options;
    options.args = install.updaterArgs("1.0.0", "2.0.0");
    options.args.push_back("--handoff-dir=" + install.handoffDir(1));
    fs::create_directories(base::utf8ToPath(install.handoffDir(1)));
    // The appended 600s has to win over the 5s in kFastUpdaterTimings. Nobody writes "accepted"
    // here, and a short wait could end before the kill.
    options.setEnv = fastEnvironment(std::string(kFastUpdaterTimings) + ",handoff_wait=600s");
    options.stderrPath = install.base() + "/updater-output.log";
    auto updater =
        testing_support::ChildProcess::start(testing_support::binPath("updater"), options);
    ASSERT_TRUE(updater);
    ASSERT_TRUE(eventually(
        [&] {
          const Json ready = install.ready(1);
          // Until ready.json can be parsed, ready() gives a discarded value, and calling value()
          // on that would throw instead of polling on.
          return ready.is_object() && ready.value("ready", false);
        },
        60s))
        << install.log();
    updater->kill();
    // The killed status shows that the updater was still waiting and had not ended by itself.
    ASSERT_EQ(updater->waitExit(10s), testing_support::kKilledExitStatus);
  }
  // Read before the second run adds its own lines to the log.
  const std::string leftCopy = delta_test::rebuiltFolder(install.log());
  ASSERT_FALSE(leftCopy.empty()) << install.log();
  EXPECT_EQ(install.healthyVersion(), "1.0.0");

  // The killed run may or may not have left its package. remove accepts a missing file, whereas
  // copy_file would fail on an existing one.
  fs::remove(base::utf8ToPath(install.zipPath("2.0.0")));
  fs::copy_file(base::utf8ToPath(delta), base::utf8ToPath(install.zipPath("2.0.0")));
  ASSERT_EQ(install.updateThroughService({"1.0.0", "2.0.0"}, 2), 0) << install.log();
  EXPECT_TRUE(install.waitHealthy("2.0.0"));
  EXPECT_TRUE(holdsExactly(currentRelease(install), release.fullZip));
  EXPECT_FALSE(fs::exists(base::utf8ToPath(leftCopy)));
}

}  // namespace
}  // namespace isolated_test

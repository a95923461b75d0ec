// Delta packages in the in-place update: the real updater over a real installation, deltas made
// by the publisher's maker from real full packages, signed with the publisher's tool. A delta
// that applies installs exactly what its full package installs; any other is refused before the
// installation changes.
#include <gtest/gtest.h>

#include <functional>

#include "tests/updater/delta_packages.h"
#include "tests/updater/inplace_install.h"
#include "tests/updater/signing_keys.h"

namespace inplace_test {
namespace {

using delta_test::kFullPackageNeeded;

// 200000 bytes that depend on the seed alone, so the installed file, both packages and the checks
// can each use them without passing data around. touched(kBig) differs from this at offsets 1000,
// 100000 and 199990, which leaves a small patch for the delta to carry.
const std::string kBig = delta_test::largeFile('a');

Json oldManifest(const std::string& version) {
  return {{"version", version}, {"exe", "zembrick.exe"}, {"preserve", {"tools/", "Data\\"}}};
}

// The installation of 1.0.0 with a few more files: a large one that changes by a few bytes, one
// that keeps its bytes, one that moves.
void addReleaseFiles(const Installation& install) {
  // The installed manifest says 1.0.0 whatever base version a Release is given; that is what lets
  // a case set up a delta whose base does not match the installation.
  writeFile(install.app() / "update-manifest.json", oldManifest("1.0.0").dump());
  writeFile(install.app() / "lib/big.dat", kBig);
  // The same bytes come back in newPackage as lib/moved-to.dat, so the delta can take them from
  // this installed file instead of carrying them. The case that deletes this file relies on that.
  writeFile(install.app() / "lib/moved-from.dat", "moving bytes");
  writeFile(install.app() / "web/keep.js", "kept script");
}

// The full package the installation came from (links left out), naming version.
void writeOldPackage(const Installation& install, const std::string& path,
                     const std::string& version) {
  std::vector<testsupport::ZipEntrySpec> entries;
  for (const auto& item : fs::recursive_directory_iterator(install.app())) {
    // is_regular_file follows links, so a link to a file would pass it; the link test has to be
    // made as well.
    if (item.is_symlink() || !item.is_regular_file()) continue;
    const std::string rel = base::pathToGenericUtf8(item.path().lexically_relative(install.app()));
    if (ignoredInComparisons(rel)) continue;
    // The manifest is made afresh with the requested version while every other file is read from
    // the installation. With "0.9.0" the old package thus differs from the installed files in its
    // manifest alone.
    const std::string data =
        rel == "update-manifest.json" ? oldManifest(version).dump() : readFile(item.path());
    entries.push_back(testsupport::zipFile(rel, data, 0644));
  }
  testsupport::writeZip(path, entries);
}

// Adds the new side of each file from addReleaseFiles: big.dat touched at three places,
// moved-from.dat present under its new name, keep.js byte for byte the same.
std::vector<testsupport::ZipEntrySpec> newPackage(const Installation& install) {
  auto entries = install.packageEntries();
  entries.push_back(testsupport::zipFile("lib/big.dat", delta_test::touched(kBig)));
  entries.push_back(testsupport::zipFile("lib/moved-to.dat", "moving bytes"));
  entries.push_back(testsupport::zipFile("web/keep.js", "kept script"));
  return entries;
}

// An installation with the delta already waiting at its zipPath, unsigned so that a test can still
// alter it before calling sign(). install must stay the first member: the initialisers of keys,
// oldZip and fullZip call install.root(), and members are initialised in order of declaration.
struct Release {
  Installation install;
  fs::path keys = install.root() / "keys";
  std::string oldZip = base::pathToUtf8(install.root() / "old.zip");
  std::string fullZip = base::pathToUtf8(install.root() / "full.zip");
  std::optional<signing_test::Publisher> publisher;

  explicit Release(bool signedPackages, const std::string& baseVersion = "1.0.0") {
    // The order matters: the old package is read from the installed files, and the delta needs
    // both full packages on disk.
    addReleaseFiles(install);
    writeOldPackage(install, oldZip, baseVersion);
    testsupport::writeZip(fullZip, newPackage(install));
    delta_test::makeDelta(oldZip, fullZip, install.zipPath());
    if (signedPackages) {
      publisher = signing_test::makePublisher(keys, "publisher");
      // Comes after the old package was written, so what trust() puts into the installation is not
      // packed as a file of the release.
      signing_test::trust(install.app(), publisher->publicPem());
    }
  }
  // Does nothing for an unsigned release. The signature covers the bytes at zipPath as they are
  // now, so any later edit of the package makes it stop matching.
  void sign() const {
    if (publisher) publisher->sign(install.zipPath());
  }
  // The installation after the full package instead, from the same start.
  Snapshot afterFullPackage(const fs::path& pristine) {
    // The program started by the previous run must be gone before its folder is deleted and
    // replaced.
    install.killEverything();
    // Copying over the updated tree would keep files that the delta added, and the comparison
    // could then hide a difference.
    fs::remove_all(install.app());
    fs::copy(pristine, install.app(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(install.zipPath());
    fs::copy_file(fullZip, install.zipPath());
    // The signature made earlier belongs to the delta; the full package now at the same path needs
    // its own.
    sign();
    // EXPECT rather than ASSERT, because a function that returns a value cannot use gtest's fatal
    // assertions.
    EXPECT_EQ(install.runUpdater(), 0) << install.lastRunLog();
    return install.tree();
  }
};

TEST(InPlaceDelta, ADeltaInstallsExactlyWhatItsFullPackageInstalls) {
  for (const bool signedPackages : {false, true}) {
    SCOPED_TRACE(signedPackages ? "signed" : "unsigned");
    Release release(signedPackages);
    Installation& install = release.install;
    const fs::path pristine = install.root() / "pristine";
    // Taken before the update and after the constructor's trust(), so the second run starts with
    // the same files and the same trusted key. Links are copied as links.
    fs::copy(install.app(), pristine,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    release.sign();

    ASSERT_EQ(install.runUpdater(), 0) << install.lastRunLog();
    const std::string log = install.lastRunLog();
    // Shows that the delta path was really taken; the tree comparison alone would also pass if a
    // full package had been installed.
    EXPECT_NE(log.find("Delta package rebuilt into the full package: 1.0.0 -> "), std::string::npos)
        << log;
    EXPECT_EQ(install.health(), std::make_pair(200, std::string("2.0.0")));
    EXPECT_FALSE(fs::exists(install.zipPath()));
    // Must be taken before afterFullPackage, which deletes the installation.
    const Snapshot afterDelta = install.tree();
    EXPECT_EQ(readFile(install.app() / "lib/big.dat"), delta_test::touched(kBig));
    EXPECT_EQ(readFile(install.app() / "lib/moved-to.dat"), "moving bytes");
    EXPECT_EQ(readFile(install.app() / "mysql/db/t.ibd"), "old rows");

    EXPECT_TRUE(sameTree(release.afterFullPackage(pristine), afterDelta));
  }
}

TEST(InPlaceDelta, ADeltaThatDoesNotRebuildItsFullPackageChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(Release&)> spoil;  // after the delta was made, before it is signed
    // Looked for as a substring of the reported reason, so a case may give just the part that
    // identifies its refusal.
    std::string reason;
    bool signedPackages = false;
    // Goes into the old package's manifest, not into the installation.
    std::string baseVersion = "1.0.0";
  };
  const std::vector<Case> cases = {
      {"a patched file changed by hand",
       [](Release& r) { writeFile(r.install.app() / "lib/big.dat", kBig + "!"); },
       "An installed file differs from the delta package's base, full package needed: "
       "lib/big.dat"},
      {"an unchanged file changed by hand",
       [](Release& r) { writeFile(r.install.app() / "web/keep.js", "edited script"); },
       "An installed file differs from the delta package's base, full package needed: "
       "web/keep.js"},
      {"a moved file gone from the installation",
       [](Release& r) { fs::remove(r.install.app() / "lib/moved-from.dat"); },
       "full package needed: lib/moved-from.dat"},
      {"another base version", [](Release&) {},
       "Delta package does not apply to the installed version, full package needed: installed "
       "1.0.0, delta from 0.9.0",
       false, "0.9.0"},
      {"a corrupted patch",
       [](Release& r) { delta_test::corruptPatch(r.install.zipPath(), "lib/big.dat"); },
       "Delta package cannot be rebuilt, full package needed: "},
      {"a patch that makes other bytes than recorded",
       [](Release& r) {
         // Offset 5 is not among the touched ones, so the result differs from the recorded file by
         // one byte. The patch itself is well formed and applies to kBig, which leaves the
         // recorded SHA-256 to reveal the difference.
         std::string other = delta_test::touched(kBig);
         other[5] ^= 1;
         delta_test::patchToOtherBytes(r.install.zipPath(), "lib/big.dat", kBig, other);
       },
       "lib/big.dat: the rebuilt file's SHA-256 is not the recorded one"},
      {"a signed delta changed by one byte after signing",
       [](Release& r) {
         // Signs here so that the flip comes after the signature; the .sig file then keeps the
         // loop below from signing the changed bytes again.
         r.sign();
         delta_test::flipByte(r.install.zipPath(), 100);
       },
       "更新包签名校验失败：没有受信任公钥与签名匹配 / Package signature check failed: no trusted "
       "key matches",
       true},
      {"a signed delta whose patch was corrupted before signing",
       [](Release& r) { delta_test::corruptPatch(r.install.zipPath(), "lib/big.dat"); },
       "Delta package cannot be rebuilt, full package needed: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Release release(c.signedPackages, c.baseVersion);
    Installation& install = release.install;
    c.spoil(release);
    if (!fs::exists(install.zipPath() + ".sig")) release.sign();
    // Taken after spoiling, so edits made by hand count as part of the state the refused update
    // must leave alone.
    const Snapshot before = install.tree();

    EXPECT_EQ(install.runUpdater(), 2) << install.lastRunLog();
    const std::string reason = install.result().value("reason", "");
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    // A signature refusal is not about the delta's base, so its reason need not ask for a full
    // package.
    if (c.reason.find("signature") == std::string::npos) {
      EXPECT_NE(reason.find(kFullPackageNeeded), std::string::npos) << reason;
    }
    EXPECT_TRUE(sameTree(before, install.tree()));
    EXPECT_TRUE(install.backups().empty());
    EXPECT_FALSE(fs::exists(install.zipPath()));
    // Polled because the old version may need a moment before it answers.
    EXPECT_TRUE(eventually([&] {
      return install.health() == std::make_pair(200, std::string("1.0.0"));
    })) << install.lastRunLog();
  }
}

// Killed once the delta is rebuilt (nothing changed yet) or once it is unpacked over the
// installation: the repair command brings back the installation as it was, and the same delta
// then installs; the rebuilt copy the killed run left is removed by that run.
TEST(InPlaceDelta, AKilledDeltaUpdateIsRepairedLikeAnyOther) {
  for (const std::string pauseAt : {"package-ready", "extracted"}) {
    SCOPED_TRACE(pauseAt);
    Release release(false);
    Installation& install = release.install;
    const Snapshot before = install.tree();
    const std::string delta = base::pathToUtf8(install.root() / "delta.zip");
    // A temporary folder of these runs alone: any other run that ends would remove the copy too.
    const std::string temp = base::pathToUtf8(install.root() / "temp");
    fs::create_directories(base::utf8ToPath(temp));
    const std::map<std::string, std::string> privateTemp = {
        {"TMPDIR", temp}, {"TEMP", temp}, {"TMP", temp}};
    // Kept aside so that the last step can install the very same delta, whatever became of the
    // package in the killed run.
    fs::copy_file(install.zipPath(), delta);
    {
      UpdaterRun paused{.env = privateTemp};
      paused.env["ORVANE_TEST_INPLACE_PAUSE"] = pauseAt;
      auto updater = install.startUpdater(paused);
      ASSERT_TRUE(updater);
      // Waiting for the pause message ties the kill to a known step instead of to timing.
      ASSERT_TRUE(eventually(
          [&] {
            return install.stderrText().find("updater paused at " + pauseAt) != std::string::npos;
          },
          60s))
          << install.log();
      updater->kill();
      // This status confirms that the kill ended the updater, not an exit of its own.
      ASSERT_EQ(updater->waitExit(10s), testing_support::kKilledExitStatus);
    }
    // Read now, because rebuiltFolder takes the last match in the log and the next delta run adds
    // a line of its own.
    const std::string leftCopy = delta_test::rebuiltFolder(install.log());
    ASSERT_FALSE(leftCopy.empty()) << install.log();
    EXPECT_TRUE(fs::exists(base::utf8ToPath(leftCopy)));

    testing_support::ChildProcess::Options repairOptions;
    // The repair is started without privateTemp, so the copy in that folder is left for the
    // following update to find.
    repairOptions.args = {"--recover-interrupted", "--install-dir",
                          base::pathToUtf8(install.app())};
    auto repair =
        testing_support::ChildProcess::start(testing_support::binPath("updater"), repairOptions);
    ASSERT_TRUE(repair);
    EXPECT_EQ(repair->waitExit(60s), 0) << install.log();
    // At "package-ready" there was nothing to undo; at "extracted" the repair has to take the new
    // files out again. Both must end in the same tree.
    EXPECT_TRUE(sameTree(before, install.tree()));
    EXPECT_TRUE(install.backups().empty());

    // (MinGW's library cannot copy over an existing file.)
    fs::remove(install.zipPath());
    fs::copy_file(delta, install.zipPath());
    // Needs the same temporary folder as the killed run, since that is where the left copy lies.
    ASSERT_EQ(install.runUpdater({.env = privateTemp}), 0) << install.lastRunLog();
    EXPECT_NE(install.lastRunLog().find("Removed a package copy left by an ended run: " + leftCopy),
              std::string::npos)
        << install.lastRunLog();
    EXPECT_FALSE(fs::exists(base::utf8ToPath(leftCopy)));
    EXPECT_EQ(readFile(install.app() / "lib/big.dat"), delta_test::touched(kBig));
  }
}

}  // namespace
}  // namespace inplace_test

// Signed packages in the isolated update: the fixture service hands over to the real updater,
// which installs a package its trusted publisher signed and refuses one signed by anyone else
// before a release folder is made.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/updater/isolated_install.h"
#include "tests/updater/signing_keys.h"
#include "updater/package/extract.h"

namespace isolated_test {
namespace {

// Counts the entries directly under .updates/releases. The iterator takes an error code, so a
// folder that does not exist yet counts as zero instead of throwing. Callers compare two counts,
// taken before and after an update, to see whether a release folder was added.
size_t releaseFolders(const Installation& install) {
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(install.root() + "/.updates/releases", ec)) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(IsolatedSigned, SignedPackageInstallsAndAForeignSignatureIsRefusedBeforeUnpacking) {
  Installation install;
  // The keys lie next to the installation root, not inside it, so the installation knows only the
  // key that is explicitly passed to trust below.
  const fs::path keys = install.base() + "/keys";
  const auto publisher = signing_test::makePublisher(keys, "publisher");
  const auto stranger = signing_test::makePublisher(keys, "stranger");
  signing_test::trust(install.root(), publisher.publicPem());
  install.startService("1.0.0");

  const std::string first = install.writePackage("2.0.0");
  publisher.sign(first);
  ASSERT_EQ(install.updateThroughService({"1.0.0", "2.0.0"}, 1), 0) << install.log();
  EXPECT_NE(install.log().find("更新包签名已验证 / Package signature verified: "
                               ".update-keys/publisher.pem"),
            std::string::npos)
      << install.log();
  EXPECT_TRUE(install.waitHealthy("2.0.0"));
  EXPECT_FALSE(fs::exists(first + ".sig"));
  // Counted after the first update, which leaves release folders of its own. Only the second
  // update can then change the number.
  const size_t releases = releaseFolders(install);

  const std::string second = install.writePackage("3.0.0");
  // The package is built just as the accepted one was. Besides the version, the signer is the only
  // difference, and the stranger's public key was never given to trust.
  stranger.sign(second);
  // The handoff number must be new for each update. It names the exit code file, and the helper
  // stops waiting as soon as that file has content, so reusing 1 would return the first update's
  // 0.
  ASSERT_EQ(install.updateThroughService({"2.0.0", "3.0.0"}, 2), 2) << install.log();
  const std::string reason =
      "更新包签名校验失败：没有受信任公钥与签名匹配 / Package signature check failed: no "
      "trusted key matches";
  ASSERT_TRUE(install.result());
  EXPECT_EQ(install.result()->Status, "failed");
  EXPECT_EQ(install.result()->Reason, reason);
  // The whole object is compared, so the waiting service must get exactly this reason and no
  // further keys. The same text is expected in the stored result and in the log.
  EXPECT_EQ(install.ready(2), Json({{"ready", false}, {"error", reason}}));
  EXPECT_NE(install.log().find("更新中止，保留旧程序 / Update aborted: " + reason),
            std::string::npos);
  // A refused package is expected to be removed along with its signature, as the installed one
  // was.
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(fs::exists(second + ".sig"));
  EXPECT_EQ(releaseFolders(install), releases) << "a release folder was made";
  EXPECT_EQ(install.healthyVersion(), "2.0.0");
  EXPECT_EQ(install.state()->Current.Version, "2.0.0");
}

// A package of version with extra entries, signed by the publisher.
std::string writeSignedPackage(const Installation& install, const signing_test::Publisher& by,
                               const std::string& version, const Json& config,
                               std::vector<testsupport::ZipEntrySpec> extra = {}) {
  const Json manifest = {{"layout", "isolated-v1"},
                         {"data_compatibility", "backward-compatible"},
                         {"version", version},
                         {"exe", "zembrick.exe"}};
  // The first four entries match those of writePackage. The additional lib/core.dat gives the
  // prepared folder cases a file that can go missing without touching the program or the manifest.
  std::vector<testsupport::ZipEntrySpec> entries = {
      testsupport::zipFile("update-manifest.json", manifest.dump()),
      testsupport::zipFile("zembrick.exe", Installation::fixtureProgram(), 0755),
      testsupport::zipFile("internal/fixture.json", install.fixtureConfig(version, config).dump()),
      testsupport::zipFile("admin/dist/index.html", "signed page " + version),
      testsupport::zipFile("lib/core.dat", "signed core " + version)};
  entries.insert(entries.end(), extra.begin(), extra.end());
  // The zip must be complete, extra entries included, before it is signed. A second call for the
  // same version writes to the same path, so it has to sign again too.
  testsupport::writeZip(install.zipPath(version), entries);
  by.sign(install.zipPath(version));
  return install.zipPath(version);
}

// Names of the entries in the installation's key folder, empty when the folder does not exist.
// They are sorted because directory iteration has no fixed order, which lets callers compare by
// index.
std::vector<std::string> keyFolder(const Installation& install) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(install.root() + "/.update-keys", ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Nobody signed the prepared folder: with a trusted key it stands in for the package only when
// it holds exactly the package's files; otherwise the verified package is unpacked instead.
TEST(IsolatedSigned, APreparedFolderIsUsedOnlyWhenItHoldsExactlyTheSignedFiles) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> change;
  };
  // One case leaves the folder alone; the others cover the three ways it can differ from the
  // package: changed content, an extra file and a missing file. Checking only the files the
  // package lists would miss the added one.
  const std::vector<Case> cases = {
      {"identical", [](const std::string&) {}},
      {"one file changed",
       [](const std::string& folder) {
         Installation::writeFile(folder + "/admin/dist/index.html", "unsigned page");
       }},
      {"one file added",
       [](const std::string& folder) {
         Installation::writeFile(folder + "/lib/unsigned.dll", "unsigned code");
       }},
      {"one file missing", [](const std::string& folder) { fs::remove(folder + "/lib/core.dat"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own installation, so no release state, trusted key or log text from an
    // earlier case can decide the outcome.
    Installation install;
    const auto publisher = signing_test::makePublisher(install.base() + "/keys", "publisher");
    signing_test::trust(install.root(), publisher.publicPem());
    const std::string package = writeSignedPackage(install, publisher, "2.0.0", Json::object());
    const std::string prepared = install.root() + "/.updates/releases/candidate-prepared";
    // The folder is unpacked from the signed zip itself, so before the change below runs it holds
    // exactly the signed files.
    ASSERT_TRUE(updater::ExtractZip(package, prepared, {}));
    c.change(prepared);
    auto args = install.updaterArgs("1.0.0", "2.0.0");
    // The updater gets both the package and the prepared folder, so it can fall back to the
    // package when the folder does not match.
    args.insert(args.end(), {"--prepared-dir", prepared});

    ASSERT_EQ(install.runUpdater(args), 0) << install.log();
    EXPECT_TRUE(install.waitHealthy("2.0.0"));
    const auto state = install.state();
    ASSERT_TRUE(state);
    const bool identical = std::string(c.name) == "identical";
    // The recorded folder may use the system's separators; the generic form has forward slashes
    // and can be compared with the literals below.
    const std::string dir = fs::path(state->Current.Dir).generic_string();
    if (identical) {
      EXPECT_EQ(dir, ".updates/releases/candidate-prepared");
    } else {
      EXPECT_NE(dir, ".updates/releases/candidate-prepared");
    }
    const std::string release = install.root() + "/" + dir;
    // Checked in every case, since the release must hold the signed content whichever folder was
    // used. In the changed case the prepared page reads "unsigned page", so finding "signed page
    // 2.0.0" shows that the package was unpacked.
    EXPECT_EQ(readAll(release + "/admin/dist/index.html"), "signed page 2.0.0");
    EXPECT_EQ(readAll(release + "/lib/core.dat"), "signed core 2.0.0");
    EXPECT_FALSE(fs::exists(release + "/lib/unsigned.dll"));
    // Both sides are booleans: the message must be absent for the identical folder and present for
    // the other three.
    EXPECT_EQ(install.log().find("Prepared folder differs from the verified package") ==
                  std::string::npos,
              identical)
        << install.log();
    install.killEverything();
  }
}

// The launcher trusts a package's next keys when it commits the release, never after a failed
// trial.
TEST(IsolatedSigned, NextKeysAreTrustedWhenTheLauncherCommitsAndNeverAfterAFailedTrial) {
  Installation install;
  const std::string keys = install.base() + "/keys";
  const auto publisher = signing_test::makePublisher(keys, "publisher");
  const auto next = signing_test::makePublisher(keys, "next");
  signing_test::trust(install.root(), publisher.publicPem());
  const std::vector<testsupport::ZipEntrySpec> nextKeys = {
      testsupport::zipFile("update-next-keys.pem", next.publicPem())};

  // With status code 500 the release never counts as healthy, so its trial fails and the updater
  // ends with 6. The package itself is correctly signed and carries the next key, which leaves the
  // failed trial as the only reason not to trust it.
  writeSignedPackage(install, publisher, "2.0.0", {{"status_code", 500}}, nextKeys);
  ASSERT_EQ(install.runUpdater(install.updaterArgs("1.0.0", "2.0.0")), 6) << install.log();
  EXPECT_EQ(keyFolder(install), std::vector<std::string>{"publisher.pem"});
  // The copy of the next keys kept for the launcher must be gone as well, or a later commit could
  // pick up keys from a release that failed.
  EXPECT_FALSE(fs::exists(install.root() + "/.updates/next-keys.pem"));
  // Ends whatever the failed update left running from this root, so the second run does not meet
  // an old launcher or a program on the same port.
  install.killEverything();

  // Same version, path and next key as before; only the fixture's behaviour differs, so the commit
  // is what makes the key trusted.
  writeSignedPackage(install, publisher, "2.0.0", Json::object(), nextKeys);
  ASSERT_EQ(install.runUpdater(install.updaterArgs("1.0.0", "2.0.0")), 0) << install.log();
  const auto files = keyFolder(install);
  // The sorted order puts ".known-keys" first and the "key-" file second, ahead of
  // "publisher.pem", because '.' sorts before 'k' and 'k' before 'p'.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], ".known-keys");
  EXPECT_TRUE(files[1].starts_with("key-")) << files[1];
  EXPECT_EQ(readAll(install.root() + "/.update-keys/" + files[1]), next.publicPem());
  EXPECT_FALSE(fs::exists(install.root() + "/.updates/next-keys.pem"));
  EXPECT_NE(install.log().find("Next publisher key installed: .update-keys/key-"),
            std::string::npos)
      << install.log();
}

}  // namespace
}  // namespace isolated_test

// Signed packages in the in-place update: the real updater over a real installation with a
// trusted publisher key, packages signed by the publisher tool, and every way a signature can
// fail refused before anything of the package is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/updater/inplace_install.h"
#include "tests/updater/signing_keys.h"

namespace inplace_test {
namespace {

using signing_test::Publisher;

constexpr const char* kNoKeyMatches =
    "更新包签名校验失败：没有受信任公钥与签名匹配 / Package signature check failed: no trusted "
    "key matches";
constexpr const char* kNoSignatureFile =
    "更新包签名校验失败：缺少签名文件 / Package signature check failed: no signature file";
constexpr const char* kUnreadableSignature =
    "更新包签名校验失败：签名无法读取 / Package signature check failed: unreadable signature";
constexpr const char* kPackageUnreadable =
    "更新包签名校验失败：更新包无法读取 / Package signature check failed: package unreadable";
constexpr const char* kNoRoom =
    "更新包签名校验失败：临时目录空间不足 / Package signature check failed: not enough room in the "
    "temporary folder";
constexpr const char* kNoValidKey =
    "更新包签名校验失败：没有有效的受信任公钥 / Package signature check failed: no valid P-256 "
    "trusted key";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Keys {
  fs::path dir;
  Publisher publisher = signing_test::makePublisher(dir, "publisher");
  Publisher next = signing_test::makePublisher(dir, "next");
  Publisher stranger = signing_test::makePublisher(dir, "stranger");
};

// The standard package, naming the publisher's next key and trying to bring a key of its own.
std::vector<testsupport::ZipEntrySpec> packageWithKeys(const Installation& install,
                                                       const Keys& keys) {
  auto entries = install.packageEntries();
  entries.push_back(testsupport::zipFile("update-next-keys.pem", keys.next.publicPem()));
  entries.push_back(testsupport::zipFile(".update-keys/brought.pem", keys.stranger.publicPem()));
  return entries;
}

// The key files (names starting with "." are the updater's own, never keys).
std::vector<std::string> keyFiles(const Installation& install) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(install.app() / ".update-keys", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Everything in the key folder, names and bytes, record included.
Snapshot keyFolder(const Installation& install) {
  return snapshot(install.app() / ".update-keys", [](const std::string&) { return false; });
}

// The package with its manifest's version or exe replaced.
std::vector<testsupport::ZipEntrySpec> withManifest(const Installation& install, const Keys& keys,
                                                    const Json& manifest,
                                                    const Json& config = Json::object()) {
  auto entries = install.packageEntries(config, manifest);
  for (auto& entry : entries) {
    if (entry.name != "update-manifest.json") continue;
    Json m = Json::parse(entry.data);
    m.update(manifest);
    entry = testsupport::zipFile(entry.name, m.dump());
  }
  entries.push_back(testsupport::zipFile("update-next-keys.pem", keys.next.publicPem()));
  return entries;
}

TEST(InPlaceSigned, SignedPackageInstallsAndTrustsTheNextKeyWhichSignsTheUpdateAfter) {
  Installation install;
  const Keys keys{install.root() / "keys"};
  signing_test::trust(install.app(), keys.publisher.publicPem());
  install.writePackage(packageWithKeys(install, keys));
  keys.publisher.sign(install.zipPath());

  ASSERT_EQ(install.runUpdater(), 0) << install.log();
  std::string log = install.log();
  EXPECT_TRUE(contains(log,
                       "更新包签名已验证 / Package signature verified: "
                       ".update-keys/publisher.pem"))
      << log;
  EXPECT_TRUE(
      contains(log, "已安装下一组发布公钥 / Next publisher key installed: .update-keys/key-"))
      << log;
  EXPECT_EQ(readFile(install.app() / "web/index.html"), "new page");
  EXPECT_FALSE(fs::exists(install.zipPath()));
  EXPECT_FALSE(fs::exists(install.zipPath() + ".sig"));
  const auto files = keyFiles(install);
  ASSERT_EQ(files.size(), 2u) << "the package's own key folder must not land";
  EXPECT_TRUE(files[0].starts_with("key-")) << files[0];
  EXPECT_EQ(files[1], "publisher.pem");
  EXPECT_EQ(readFile(install.app() / ".update-keys" / files[0]), keys.next.publicPem());

  // The publisher has moved to the next key: its packages verify from now on.
  install.killEverything();
  install.writePackage(install.packageEntries());
  keys.next.sign(install.zipPath());
  ASSERT_EQ(install.runUpdater(), 0) << install.log();
  log = install.log();
  EXPECT_TRUE(contains(log, "Package signature verified: .update-keys/" + files[0])) << log;
}

// A pipe or a device where a file should be, made by the shell (Linux only: Windows has neither
// in its file system).
void replaceWithSpecial(const std::string& path, const std::string& how) {
  fs::remove_all(path);
  ASSERT_TRUE(signing_test::shell(how + " " + signing_test::quotedArg(path))) << how;
}

TEST(InPlaceSigned, EveryFailedCheckRefusesThePackageBeforeItIsRead) {
  struct Case {
    const char* name;
    std::function<void(const Installation&, const Keys&)> arrange;  // after the package is written
    std::string reason;
    UpdaterRun run = {};
    bool needsUnixFiles = false;
  };
  const auto writeSignature = [](const Installation& install, const std::string& text) {
    std::ofstream(install.zipPath() + ".sig", std::ios::binary) << text;
  };
  const std::vector<Case> cases = {
      {"changed by one byte after signing",
       [](const Installation& install, const Keys& keys) {
         keys.publisher.sign(install.zipPath());
         std::fstream zip(install.zipPath(), std::ios::in | std::ios::out | std::ios::binary);
         zip.seekg(200);
         const char byte = char(zip.get());
         zip.seekp(200);
         zip.put(char(byte ^ 1));
       },
       kNoKeyMatches},
      {"signed by another key",
       [](const Installation& install, const Keys& keys) { keys.stranger.sign(install.zipPath()); },
       kNoKeyMatches},
      {"no signature file", [](const Installation&, const Keys&) {}, kNoSignatureFile},
      {"empty signature file",
       [&](const Installation& install, const Keys&) { writeSignature(install, ""); },
       kUnreadableSignature},
      {"garbled signature file",
       [&](const Installation& install, const Keys&) { writeSignature(install, "MEUC!@#$\n"); },
       kUnreadableSignature},
      {"Base64 that is no signature",
       [&](const Installation& install, const Keys&) {
         writeSignature(install, "c2lnbmVkIGJ5IG1l\n");
       },
       kUnreadableSignature},
      {"trusted key file that is no P-256 public key",
       [](const Installation& install, const Keys& keys) {
         keys.publisher.sign(install.zipPath());
         signing_test::trust(install.app(), signing_test::otherPublicKey(
                                                install.root() / "p384",
                                                "-algorithm EC -pkeyopt ec_paramgen_curve:P-384"));
       },
       kNoValidKey},
      {"a folder for the signature",
       [](const Installation& install, const Keys&) {
         fs::create_directory(install.zipPath() + ".sig");
       },
       kUnreadableSignature},
      {"a signature file larger than any signature",
       [&](const Installation& install, const Keys& keys) {
         keys.publisher.sign(install.zipPath());
         std::ofstream(install.zipPath() + ".sig", std::ios::app) << std::string(2000, ' ');
       },
       kUnreadableSignature},
      {"a pipe for the signature, which nobody writes",
       [](const Installation& install, const Keys&) {
         replaceWithSpecial(install.zipPath() + ".sig", "mkfifo");
       },
       kUnreadableSignature,
       {},
       true},
      {"a device without end for the signature",
       [](const Installation& install, const Keys&) {
         replaceWithSpecial(install.zipPath() + ".sig", "ln -s /dev/zero");
       },
       kUnreadableSignature,
       {},
       true},
      {"a pipe for the package",
       [](const Installation& install, const Keys& keys) {
         keys.publisher.sign(install.zipPath());
         replaceWithSpecial(install.zipPath(), "mkfifo");
       },
       kPackageUnreadable,
       {},
       true},
      {"a package larger than the room left in the temporary folder",
       [](const Installation& install, const Keys& keys) {
         keys.publisher.sign(install.zipPath());
       },
       kNoRoom,
       {.env = {{"ORVANE_TEST_TEMP_ROOM", "4096"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsUnixFiles && testsupport::runsUnderWine()) continue;
    Installation install;
    const Keys keys{install.root() / "keys"};
    signing_test::trust(install.app(), keys.publisher.publicPem());
    install.writePackage(packageWithKeys(install, keys));
    c.arrange(install, keys);
    const Snapshot before = install.tree();

    // A run that waits on a pipe ends here as -1, not in a hung test.
    ASSERT_EQ(install.runUpdater(c.run), 2) << install.log();

    const std::string log = install.log();
    const std::string reason = install.result()["reason"];
    EXPECT_TRUE(reason.starts_with(c.reason)) << reason;
    EXPECT_EQ(install.result()["status"], "failed");
    EXPECT_TRUE(contains(log, "[失败] " + reason + "（未改动任何文件）")) << log;
    EXPECT_FALSE(contains(log, "manifest:")) << "the package was read: " << log;
    EXPECT_TRUE(sameTree(before, install.tree()));
    EXPECT_EQ(keyFiles(install), std::vector<std::string>{"publisher.pem"});
    EXPECT_FALSE(fs::exists(install.zipPath()));
    EXPECT_FALSE(fs::exists(install.zipPath() + ".sig"));
    EXPECT_TRUE(eventually([&] {
      return install.health() == std::pair<int, std::string>{200, "1.0.0"};
    })) << "old version not back";
  }
}

// A trusted, signed package in place, and beside it the same package with one page changed; a
// large file keeps the backup going long enough for a swap to come while the update runs.
fs::path signedPackageWithTamperedTwin(const Installation& install) {
  writeFile(install.app() / "media" / "large.bin", std::string(size_t(64) << 20, 'm'));
  const Keys keys{install.root() / "keys"};
  signing_test::trust(install.app(), keys.publisher.publicPem());
  install.writePackage(install.packageEntries());
  keys.publisher.sign(install.zipPath());
  auto tampered = install.packageEntries();
  for (auto& entry : tampered) {
    if (entry.name == "web/index.html") entry = testsupport::zipFile(entry.name, "tampered page");
  }
  const fs::path tamperedZip = install.root() / "tampered.zip";
  testsupport::writeZip(tamperedZip.string(), tampered);
  return tamperedZip;
}

// The package is replaced by a tampered one while the update runs, after its check: as soon as
// the backup folder appears. The update
// installs the bytes it checked, from its own copy, which is gone afterwards.
TEST(InPlaceSigned, APackageReplacedAfterItsCheckIsNotWhatGetsInstalled) {
  Installation install;
  const fs::path tamperedZip = signedPackageWithTamperedTwin(install);

  std::atomic<bool> swapped = false;
  std::jthread swapper([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (const auto& entry : fs::directory_iterator(install.root())) {
        if (!entry.path().filename().string().starts_with("App.backup_")) continue;
        fs::rename(tamperedZip, install.zipPath());
        swapped = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_EQ(install.runUpdater(), 0) << install.log();
  swapper.request_stop();
  swapper.join();

  ASSERT_TRUE(swapped) << "no backup folder seen";
  EXPECT_EQ(readFile(install.app() / "web/index.html"), "new page");
  EXPECT_TRUE(contains(install.log(), "Package signature verified")) << install.log();
}

// The private copy itself is swapped for a tampered package while the update runs, after the
// check: the update reads the bytes it checked through the handle it wrote them with, never the
// copy's name again. (On Windows the copy cannot even be swapped while the update holds it.)
TEST(InPlaceSigned, APrivateCopySwappedAfterItsCheckIsNotWhatGetsInstalled) {
  Installation install;
  const fs::path tamperedZip = signedPackageWithTamperedTwin(install);
  const fs::path temp = install.root() / "temp";
  fs::create_directories(temp);

  std::atomic<bool> swapped = false;
  std::jthread swapper([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (const auto& entry : fs::directory_iterator(install.root())) {
        if (!entry.path().filename().string().starts_with("App.backup_")) continue;
        for (const auto& folder : fs::directory_iterator(temp)) {
          std::error_code ec;
          fs::copy_file(tamperedZip, folder.path() / "swap.zip", ec);
          if (!ec) fs::rename(folder.path() / "swap.zip", folder.path() / "package.zip", ec);
          swapped = !ec;
        }
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const std::string tempFlag = base::pathToUtf8(temp);
  ASSERT_EQ(
      install.runUpdater({.env = {{"TMPDIR", tempFlag}, {"TEMP", tempFlag}, {"TMP", tempFlag}}}), 0)
      << install.log();
  swapper.request_stop();
  swapper.join();

  if (!testsupport::runsUnderWine()) {
    EXPECT_TRUE(swapped) << "the copy was not swapped";
  }
  EXPECT_EQ(readFile(install.app() / "web/index.html"), "new page");
  // (Only the copy's folder counts: programs the update starts may use the folder too.)
  for (const auto& entry : fs::directory_iterator(temp)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("update-package-"))
        << "the private copy is left behind: " << entry.path();
  }
}

// Whatever stops a signed update, its next keys are not trusted: the key folder stays byte for
// byte as it was.
TEST(InPlaceSigned, NextKeysAreTrustedOnlyOnceTheUpdateSucceeded) {
  struct Case {
    const char* name;
    Json manifest;
    Json config;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"refused for its executable", {{"exe", "other.exe"}}, Json::object(), 2},
      {"refused for its version", {{"version", "1.5.0"}}, Json::object(), 2},
      {"new version never healthy", Json::object(), {{"status_code", 500}}, 6},
      {"new version exits at start", Json::object(), {{"exit_at_start", 1}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    const Keys keys{install.root() / "keys"};
    signing_test::trust(install.app(), keys.publisher.publicPem());
    install.writePackage(withManifest(install, keys, c.manifest, c.config));
    keys.publisher.sign(install.zipPath());
    const Snapshot before = keyFolder(install);

    ASSERT_EQ(install.runUpdater(), c.exitCode) << install.log();
    EXPECT_TRUE(contains(install.log(), "Package signature verified")) << install.log();
    EXPECT_TRUE(sameTree(before, keyFolder(install)));
    EXPECT_FALSE(contains(install.log(), "Next publisher key installed")) << install.log();
  }
}

// An administrator retired the next key; the package that brought it is replayed, still
// correctly signed: it installs, but the key stays out.
TEST(InPlaceSigned, AKeyTheAdministratorRemovedIsNotAddedAgain) {
  Installation install;
  const Keys keys{install.root() / "keys"};
  signing_test::trust(install.app(), keys.publisher.publicPem());
  const auto entries = withManifest(install, keys, Json::object());
  install.writePackage(entries);
  keys.publisher.sign(install.zipPath());
  ASSERT_EQ(install.runUpdater(), 0) << install.log();
  auto files = keyFiles(install);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(fs::exists(install.app() / ".update-keys/.known-keys"));

  fs::remove(install.app() / ".update-keys" / files[0]);
  install.killEverything();
  install.writePackage(entries);
  keys.publisher.sign(install.zipPath());
  ASSERT_EQ(install.runUpdater(), 0) << install.log();
  EXPECT_EQ(keyFiles(install), std::vector<std::string>{"publisher.pem"});
  EXPECT_TRUE(contains(install.log(),
                       "Next publisher key was removed before; not added again: "
                       "update-next-keys.pem #1"))
      << install.log();
}

// An older signed package offered as the new version: refused before anything changes.
TEST(InPlaceSigned, AnOlderSignedPackageIsRefusedForItsVersion) {
  Installation install;
  const Keys keys{install.root() / "keys"};
  signing_test::trust(install.app(), keys.publisher.publicPem());
  install.writePackage(withManifest(install, keys, {{"version", "1.5.0"}}));
  keys.publisher.sign(install.zipPath());
  const Snapshot before = install.tree();

  ASSERT_EQ(install.runUpdater(), 2) << install.log();
  const std::string reason =
      "更新包版本不匹配: 期望版本=2.0.0，更新包版本=1.5.0 / Package version mismatch: expected "
      "2.0.0, package has 1.5.0";
  EXPECT_EQ(install.result()["reason"], reason);
  EXPECT_EQ(install.result()["status"], "failed");
  EXPECT_TRUE(contains(install.log(), "[失败] " + reason + "（未改动任何文件）")) << install.log();
  EXPECT_TRUE(sameTree(before, install.tree()));
  EXPECT_TRUE(install.backups().empty());
  EXPECT_TRUE(eventually([&] {
    return install.health() == std::pair<int, std::string>{200, "1.0.0"};
  })) << "old version not back";
}

TEST(InPlaceSigned, WithoutTrustedKeysPackagesInstallUnverifiedAndBringNoKeys) {
  Installation install;
  const Keys keys{install.root() / "keys"};
  install.writePackage(packageWithKeys(install, keys));
  keys.publisher.sign(install.zipPath());

  ASSERT_EQ(install.runUpdater(), 0) << install.log();
  const std::string log = install.log();
  const std::string notice =
      "未安装受信任公钥，更新包不做签名校验 / No trusted keys in .update-keys; packages are not "
      "verified";
  const size_t first = log.find(notice);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(notice, first + 1), std::string::npos) << "logged more than once";
  EXPECT_EQ(readFile(install.app() / "web/index.html"), "new page");
  EXPECT_FALSE(fs::exists(install.app() / ".update-keys"))
      << "keys taken from an unverified package";
  EXPECT_FALSE(fs::exists(install.zipPath() + ".sig"));
}

// The package copies in the temporary folder, named as the updater names them.
std::vector<std::string> packageCopies(const fs::path& temp) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("update-package-")) names.push_back(name);
  }
  return names;
}

// A run killed while it works from its private copy leaves the copy; the next run removes it,
// and its own copy goes with its end.
TEST(InPlaceSigned, TheCopyOfAKilledRunIsRemovedByTheNextRun) {
  Installation install;
  const Keys keys{install.root() / "keys"};
  signing_test::trust(install.app(), keys.publisher.publicPem());
  const fs::path temp = install.root() / "temp";
  fs::create_directories(temp);
  const std::map<std::string, std::string> tempEnv = {
      {"TMPDIR", temp.string()}, {"TMP", temp.string()}, {"TEMP", temp.string()}};
  install.writePackage(install.packageEntries());
  keys.publisher.sign(install.zipPath());
  {
    auto env = tempEnv;
    env["ORVANE_TEST_INPLACE_PAUSE"] = "extracted";
    auto updater = install.startUpdater({.env = env});
    ASSERT_TRUE(updater);
    ASSERT_TRUE(eventually([&] {
      return install.stderrText().find("updater paused at extracted") != std::string::npos;
    }));
    updater->kill();
    ASSERT_EQ(updater->waitExit(10s), testing_support::kKilledExitStatus);
  }
  const auto left = packageCopies(temp);
  ASSERT_EQ(left.size(), 1u);

  install.writePackage(install.packageEntries());
  keys.publisher.sign(install.zipPath());
  ASSERT_EQ(install.runUpdater({.env = tempEnv}), 0) << install.log();

  EXPECT_TRUE(packageCopies(temp).empty());
  EXPECT_TRUE(contains(install.log(),
                       "Removed a package copy left by an ended run: " + (temp / left[0]).string()))
      << install.log();
  EXPECT_TRUE(eventually([&] { return install.health().second == "2.0.0"; })) << install.log();
}

}  // namespace
}  // namespace inplace_test

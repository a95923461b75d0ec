// Installations and packages whose names hold Chinese characters, as our users' do: the paths
// travel as UTF-8 text and must reach the system unchanged, through extraction, backup, restore,
// the release snapshot and the program's start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/utf8_path.h"
#include "tests/updater/inplace_install.h"
#include "tests/updater/isolated_install.h"
#include "tests/updater/signing_keys.h"

namespace {

namespace fs = std::filesystem;

const char* const kFolder = "智能柜 服务";
const char* const kInPlacePackage = "更新包 2.0.0.zip";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

fs::path below(const fs::path& dir, const std::string& relative) {
  return dir / base::utf8ToPath(relative);
}

// The standard package plus a Chinese-named file and folder, one of them preserved.
struct ChineseInPlace {
  ChineseInPlace() {
    inplace_test::writeFile(below(install.app(), "用户数据/配置.txt"), "旧配置");
    inplace_test::writeFile(below(install.app(), "web/旧说明.html"), "旧说明");
  }
  void writePackage(nlohmann::json config) const {
    auto entries = install.packageEntries(std::move(config),
                                          {{"preserve", {"tools/", "Data\\", "用户数据/"}}});
    entries.push_back(testsupport::zipFile("web/说明.html", "新说明"));
    entries.push_back(testsupport::zipFile("用户数据/配置.txt", "包里的配置"));
    install.writePackage(entries);
  }

  inplace_test::Installation install{kFolder, kInPlacePackage};
};

// The trusted keys of a Chinese-named installation are found: a folder misnamed on its way to
// the system would look absent, and an installation without keys installs anything.
TEST(UnicodePaths, APackageForAChineseFolderIsCheckedAgainstItsKeys) {
  ChineseInPlace chinese;
  const auto& install = chinese.install;
  const auto publisher = signing_test::makePublisher(install.root() / "keys", "publisher");
  const auto stranger = signing_test::makePublisher(install.root() / "keys", "stranger");
  signing_test::trust(install.app(), publisher.publicPem());
  // Signed under a plain name, so the signing tool never sees the Chinese one.
  const auto signBy = [&](const signing_test::Publisher& signer) {
    const fs::path plain = install.root() / "plain.zip";
    const fs::path signature = base::utf8ToPath(install.zipPath() + ".sig");
    // Removed first: MinGW's copy_file does not overwrite.
    fs::remove(plain);
    fs::copy_file(base::utf8ToPath(install.zipPath()), plain);
    signer.sign(plain.string());
    fs::remove(signature);
    fs::copy_file(plain.string() + ".sig", signature);
  };

  chinese.writePackage(nlohmann::json::object());
  signBy(stranger);
  ASSERT_EQ(install.runUpdater(), 2) << install.log();
  EXPECT_TRUE(contains(install.log(), "no trusted key matches")) << install.log();

  install.killEverything();
  chinese.writePackage(nlohmann::json::object());
  signBy(publisher);
  ASSERT_EQ(install.runUpdater(), 0) << install.log() << install.stderrText();
  EXPECT_TRUE(contains(install.log(), "Package signature verified: .update-keys/publisher.pem"))
      << install.log();
  EXPECT_EQ(inplace_test::readFile(below(install.app(), "web/说明.html")), "新说明");
}

TEST(UnicodePaths, InPlaceUpdateOfAChineseFolderFromAChinesePackage) {
  ChineseInPlace chinese;
  const auto& install = chinese.install;
  chinese.writePackage(nlohmann::json::object());
  ASSERT_TRUE(fs::exists(base::utf8ToPath(install.zipPath())));

  ASSERT_EQ(install.runUpdater(), 0) << install.log() << install.stderrText();

  const std::string appText = base::pathToUtf8(install.app());
  EXPECT_TRUE(appText.ends_with(kFolder)) << appText;
  EXPECT_TRUE(contains(install.log(), "已备份到 " + appText + ".backup_")) << install.log();
  EXPECT_EQ(install.result()["status"], "success");
  EXPECT_EQ(inplace_test::readFile(below(install.app(), "web/说明.html")), "新说明");
  // An in-place update lays the package over the installation: files it lacks stay.
  EXPECT_EQ(inplace_test::readFile(below(install.app(), "web/旧说明.html")), "旧说明");
  EXPECT_EQ(inplace_test::readFile(below(install.app(), "用户数据/配置.txt")), "旧配置");
  EXPECT_TRUE(install.backups().empty()) << "backup left after success";
  EXPECT_FALSE(fs::exists(base::utf8ToPath(install.zipPath())));
  EXPECT_TRUE(testsupport::eventually([&] {
    return install.health() == std::pair<int, std::string>{200, "2.0.0"};
  }));
}

TEST(UnicodePaths, InPlaceRollbackRestoresAChineseFolderFromItsBackup) {
  ChineseInPlace chinese;
  const auto& install = chinese.install;
  const inplace_test::Snapshot before = install.tree();
  chinese.writePackage({{"status_code", 500}});

  ASSERT_EQ(install.runUpdater(), 6) << install.log() << install.stderrText();

  EXPECT_EQ(install.result()["status"], "failed");
  EXPECT_TRUE(inplace_test::sameTree(before, install.tree()));
  EXPECT_TRUE(before.contains("web/旧说明.html"));
  EXPECT_TRUE(testsupport::eventually([&] {
    return install.health() == std::pair<int, std::string>{200, "1.0.0"};
  }));
}

TEST(UnicodePaths, IsolatedUpdateOfAChineseFolderFromAChinesePackage) {
  isolated_test::Installation install("1.0.0", kFolder, "更新包-");
  install.startService();
  install.writePackage("2.0.0");

  ASSERT_EQ(install.updateThroughService({"1.0.0", "2.0.0"}, 1), 0) << install.log();

  ASSERT_TRUE(install.result());
  EXPECT_EQ(install.result()->Status, "success");
  EXPECT_TRUE(install.rootIsLauncher());
  EXPECT_TRUE(install.waitHealthy("2.0.0"));
  const auto state = install.state();
  ASSERT_TRUE(state && state->Previous);
  EXPECT_EQ(state->Current.Version, "2.0.0");
  const std::string baseline = install.root() + "/" + state->Previous->Dir;
  EXPECT_EQ(testsupport::readAll(baseline + "/zembrick.exe"),
            isolated_test::Installation::fixtureProgram());
  EXPECT_EQ(testsupport::readAll(baseline + "/admin/dist/index.html"), "hand-installed page 1.0.0");
  EXPECT_FALSE(install.log().empty()) << "no log in the installation";
}

}  // namespace

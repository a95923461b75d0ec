// Signed packages in the isolated update: the fixture service hands over to the real updater,
// which installs a package its trusted publisher signed and refuses one signed by anyone else
// before a release folder is made.
#include <gtest/gtest.h>

#include "tests/updater/isolated_install.h"
#include "tests/updater/signing_keys.h"

namespace isolated_test {
namespace {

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
  const size_t releases = releaseFolders(install);

  const std::string second = install.writePackage("3.0.0");
  stranger.sign(second);
  ASSERT_EQ(install.updateThroughService({"2.0.0", "3.0.0"}, 2), 2) << install.log();
  const std::string reason =
      "更新包签名校验失败：没有受信任公钥与签名匹配 / Package signature check failed: no "
      "trusted key matches";
  ASSERT_TRUE(install.result());
  EXPECT_EQ(install.result()->Status, "failed");
  EXPECT_EQ(install.result()->Reason, reason);
  EXPECT_EQ(install.ready(2), Json({{"ready", false}, {"error", reason}}));
  EXPECT_NE(install.log().find("更新中止，保留旧程序 / Update aborted: " + reason),
            std::string::npos);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(fs::exists(second + ".sig"));
  EXPECT_EQ(releaseFolders(install), releases) << "a release folder was made";
  EXPECT_EQ(install.healthyVersion(), "2.0.0");
  EXPECT_EQ(install.state()->Current.Version, "2.0.0");
}

}  // namespace
}  // namespace isolated_test

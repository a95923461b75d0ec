/*
 * Covers three steps of judging an update: reading its manifest out of a zip, deciding whether a
 * program name belongs to the isolated kind, and holding the manifest against the installed
 * program. The ManifestZip tests write a small package to a temporary folder, pass its path to
 * ExtractManifestFromZip and look at the fields or the error text. The remaining tests need no zip
 * and build an UpdateManifest in memory. Many error texts are compared literally, so a reworded
 * message in the updater has to be reworded here as well.
 */
#include <gtest/gtest.h>

#include "tests/support/updater_fixtures.h"
#include "tests/support/zip_writer.h"
#include "updater/package/manifest.h"

namespace updater {
namespace {

using testsupport::zipFile;

// The unknown key holds a nested object, so a successful read shows that unrecognised keys are
// skipped whatever their shape.
constexpr const char* kFullManifest = R"({
  "layout": "isolated-v1", "data_compatibility": "backward-compatible",
  "version": "2.1.0", "exe": "zembrick.exe", "health_path": "/api/health",
  "health_port": 8080, "preserve": ["config", "logs/"], "min_app_version": "1.4.0",
  "release_notes": "fixes", "unknown": {"x": 1}})";

class ManifestZip : public ::testing::Test {
 protected:
  // All calls in one test share a single path, so a package must be done with before the next one
  // is written.
  std::string write(const std::vector<testsupport::ZipEntrySpec>& entries) {
    const std::string path = dir / "package.zip";
    testsupport::writeZip(path, entries);
    return path;
  }
  testsupport::UpdaterTempDir dir;
};

TEST_F(ManifestZip, ReadsEveryFieldAtTheRoot) {
  // The program comes first in the zip, so the reader has to search past an entry to reach the
  // manifest.
  auto m = ExtractManifestFromZip(
      write({zipFile("zembrick.exe", "bin"), zipFile("update-manifest.json", kFullManifest)}));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Layout, "isolated-v1");
  EXPECT_EQ(m->DataCompatibility, "backward-compatible");
  EXPECT_EQ(m->Version, "2.1.0");
  EXPECT_EQ(m->Exe, "zembrick.exe");
  EXPECT_EQ(m->HealthPath, "/api/health");
  EXPECT_EQ(m->HealthPort, 8080);
  // The slash in "logs/" survives: preserve entries are handed on as written, not normalised here.
  EXPECT_EQ(m->Preserve, (std::vector<std::string>{"config", "logs/"}));
  EXPECT_EQ(m->MinAppVer, "1.4.0");
  EXPECT_EQ(m->ReleaseNotes, "fixes");
}

TEST_F(ManifestZip, FindsOnlyTheRootEntryAllowingDotSlash) {
  auto dotted =
      ExtractManifestFromZip(write({zipFile("./update-manifest.json", R"({"EXE":"a"})")}));
  ASSERT_TRUE(dotted) << dotted.error().text();
  EXPECT_EQ(dotted->Exe, "a");  // keys match without regard to case

  // Near misses: one folder down, other letter case, and "./" twice. Entry names are
  // case-sensitive although JSON keys are not, and just one leading "./" is dropped.
  for (const char* name :
       {"app/update-manifest.json", "Update-Manifest.json", "././update-manifest.json"}) {
    auto m = ExtractManifestFromZip(write({zipFile(name, R"({"exe":"a"})")}));
    ASSERT_FALSE(m) << name;
    EXPECT_EQ(m.error().text(), "zip 内未找到 update-manifest.json") << name;
  }
}

TEST_F(ManifestZip, FirstMatchInCentralDirectoryOrderWins) {
  // With "./" dropped both entries have the same name. The duplicate is no error; the later one is
  // ignored.
  auto m =
      ExtractManifestFromZip(write({zipFile("update-manifest.json", R"({"exe":"first"})"),
                                    zipFile("./update-manifest.json", R"({"exe":"second"})")}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Exe, "first");
}

TEST_F(ManifestZip, RejectsBadManifests) {
  struct Case {
    const char* content;
    const char* wantText;  // exact, or empty when only failure matters
  };
  // An absent exe and an empty one give the same message. The typed fields are not converted:
  // "8080" as a string fails, 80.5 is not cut to 80, and the single number in preserve fails the
  // whole manifest.
  const Case cases[] = {
      {R"({"version":"1.0.0","layout":"isolated-v1"})", "manifest 缺少 exe 字段"},
      {R"({"exe":""})", "manifest 缺少 exe 字段"},
      {R"({"exe":"a","health_port":"8080"})", ""},
      {R"({"exe":"a","preserve":{"config":true}})", ""},
      {R"({"exe":"a","preserve":["ok", 3]})", ""},
      {R"({"exe":7})", ""},
      {R"({"exe":"a","health_port":80.5})", ""},
      {R"(["exe"])", ""},
      {R"({"exe":"a")", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto m = ExtractManifestFromZip(write({zipFile("update-manifest.json", c.content)}));
    ASSERT_FALSE(m) << c.content;
    // Looks at the first character, so an empty wantText skips the exact comparison.
    if (*c.wantText) {
      EXPECT_EQ(m.error().text(), c.wantText) << c.content;
    }
    EXPECT_FALSE(m.error().text().empty()) << c.content;
  }
}

TEST_F(ManifestZip, ReportsZipAndEntryFailures) {
  auto missing = ExtractManifestFromZip(dir / "nope.zip");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("打开 zip 失败: ")) << missing.error().text();

  // This file exists but is no archive, and it still gives the same prefix as a missing file.
  testsupport::writeTextFile(dir / "text.zip", "not a zip at all");
  auto notZip = ExtractManifestFromZip(dir / "text.zip");
  ASSERT_FALSE(notZip);
  EXPECT_TRUE(notZip.error().text().starts_with("打开 zip 失败: ")) << notZip.error().text();

  auto spec = zipFile("update-manifest.json", R"({"exe":"a"})");
  // The recorded checksum no longer fits the content. The zip itself still opens, so the failure
  // appears while the entry is read and carries the other prefix.
  spec.crc = 0x12345678;
  auto damaged = ExtractManifestFromZip(write({spec}));
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().text().starts_with("读取 manifest 失败: ")) << damaged.error().text();
}

TEST(IsIsolatedApplication, MatchesTheFourNamesWhole) {
  for (const char* name :
       {"zembrick", "zembrick.exe", "brannock", "BRANNOCK.EXE", "ZembRick.Exe"}) {
    EXPECT_TRUE(IsIsolatedApplication(name)) << name;
  }
  // Each name contains a managed name or comes close to one, which a prefix, suffix or substring
  // test could let through.
  for (const char* name :
       {"", "zembrick.exe.bak", "xzembrick", "brannock.ex", "app.exe", "tools/zembrick.exe"}) {
    EXPECT_FALSE(IsIsolatedApplication(name)) << name;
  }
}

// A manifest that is accepted for zembrick.exe from version 1.4.0 on. The cases below change one
// field at a time, so a refusal points to that field.
UpdateManifest isolatedManifest() {
  UpdateManifest m;
  m.Layout = "isolated-v1";
  m.DataCompatibility = "backward-compatible";
  m.Version = "2.0.0";
  m.Exe = "zembrick.exe";
  m.MinAppVer = "1.4.0";
  return m;
}

TEST(ValidateIsolatedManifest, AcceptsOtherProgramsWithoutLooking) {
  // Without layout, data contract and version this manifest would be refused for a managed
  // program. It passes because other.exe is not one.
  UpdateManifest bare;
  bare.Exe = "x";
  EXPECT_TRUE(ValidateIsolatedManifest("other.exe", "1.0.0", bare));
}

TEST(ValidateIsolatedManifest, ChecksContractNameVersionAndMinimum) {
  const std::string contract =
      "更新包不支持安全更新或数据库向后兼容 / Package lacks safe-update or backward-compatible "
      "data contract";
  const std::string mismatch = "更新包程序或版本不匹配 / Package executable or version mismatch";
  const std::string below = "当前版本低于更新包要求 / Current version is below the package minimum";
  struct Case {
    const char* label;
    std::string exeName;
    std::string installed;
    UpdateManifest manifest;
    std::string want;  // empty: accepted
  };
  // Works on a fresh copy for each call, so a change made for one case cannot reach another.
  auto with = [](auto change) {
    UpdateManifest m = isolatedManifest();
    change(m);
    return m;
  };
  // In version comparison a leading "v" is ignored and a missing part counts as zero, so v1.4
  // equals 1.4.0. For 1.3.9 the second part decides, 3 against 4, and the 9 no longer matters.
  // Zembrick.exe counts as a managed name in any letter case, but must match the manifest's exe
  // exactly, hence the mismatch.
  const Case cases[] = {
      {"valid", "zembrick.exe", "1.4.0", isolatedManifest(), ""},
      {"installed v1.4 equals 1.4.0", "zembrick.exe", "v1.4", isolatedManifest(), ""},
      {"no minimum", "zembrick.exe", "0.1", with([](auto& m) { m.MinAppVer = ""; }), ""},
      {"no layout", "zembrick.exe", "1.4.0", with([](auto& m) { m.Layout = ""; }), contract},
      {"layout case", "zembrick.exe", "1.4.0", with([](auto& m) { m.Layout = "Isolated-v1"; }),
       contract},
      {"data contract", "zembrick.exe", "1.4.0",
       with([](auto& m) { m.DataCompatibility = "breaking"; }), contract},
      {"capitalised installation name", "Zembrick.exe", "1.4.0", isolatedManifest(), mismatch},
      {"other managed exe", "brannock.exe", "1.4.0", isolatedManifest(), mismatch},
      {"exe in a folder", "zembrick.exe", "1.4.0",
       with([](auto& m) { m.Exe = "bin/zembrick.exe"; }), mismatch},
      {"empty version", "zembrick.exe", "1.4.0", with([](auto& m) { m.Version = ""; }), mismatch},
      {"below minimum", "zembrick.exe", "1.3.9", isolatedManifest(), below},
  };
  for (const Case& c : cases) {
    auto r = ValidateIsolatedManifest(c.exeName, c.installed, c.manifest);
    if (c.want.empty()) {
      // gtest evaluates the streamed text only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(r) << c.label << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error().text(), c.want) << c.label;
    }
  }
}

}  // namespace
}  // namespace updater

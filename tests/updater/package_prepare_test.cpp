/*
 * Runs PrepareIsolatedPackage on whole packages and checks what it leaves on disk. The fixture
 * keeps two temporary folders: root acts as the installation, where candidates appear below
 * .updates/releases, and outside holds the zip. Tests start from a good package and good options,
 * then alter one of them. The loops delete .updates before each run, because folders left by an
 * earlier run would distort the checks that follow.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/executable_format.h"
#include "tests/support/updater_fixtures.h"
#include "tests/support/zip_writer.h"
#include "updater/package/prepare.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testsupport::listTree;
using testsupport::zipFile;
using Entries = std::vector<testsupport::ZipEntrySpec>;

// A program of this machine's native kind: a real one where it is ELF, the headers of an AMD64
// PE32+ image where it is PE (a real one there is megabytes, zipped again for every case).
std::string nativeProgram() {
  constexpr uint16_t kPeMachineAmd64 = 0x8664;
  return platform::nativeExecutableIsPe() ? testsupport::makePeImage(kPeMachineAmd64, true)
                                          : testsupport::readTextFile("/bin/true");
}

class Prepare : public ::testing::Test {
 protected:
  // A package for exe with its entry page, a tools folder, a config file and the manifest.
  Entries package(const std::string& exe) {
    // Decides which entry page the program needs, so ZEMBRICK.EXE gets the admin page and
    // brannock.exe the web page. The order of the entries matters: the failure cases below change
    // them by position, with the program at 0 and the page at 1.
    const bool zembrick = exe.starts_with("zembrick") || exe.starts_with("ZEMBRICK");
    return {zipFile(exe, nativeProgram(), 0755),
            zipFile(zembrick ? "admin/dist/index.html" : "web/dist/index.html", "<html>"),
            zipFile("tools/helper.sh", "#!/bin/sh\n", 0755), zipFile("config/app.json", "{}"),
            zipFile("update-manifest.json", R"({"exe":")" + exe + R"("})")};
  }
  // The manifest inside the zip names only the exe, so layout, data contract and version are
  // judged from the values set here. No minimum version is set, which means none applies.
  PrepareOptions options(const std::string& exe, std::vector<std::string> preserve = {}) {
    PrepareOptions o;
    o.installRoot = root.path();
    o.exeName = exe;
    o.currentVersion = "1.0.0";
    o.manifest.Layout = "isolated-v1";
    o.manifest.DataCompatibility = "backward-compatible";
    o.manifest.Version = "2.0.0";
    o.manifest.Exe = exe;
    o.manifest.Preserve = std::move(preserve);
    return o;
  }
  std::string zip(const Entries& entries) {
    testsupport::writeZip(zipPath, entries);
    return zipPath;
  }
  // The fixture does not create this folder. Whether it exists after a call shows how far the call
  // got.
  std::string releases() const { return root.path() + "/.updates/releases"; }

  testsupport::UpdaterTempDir root;
  testsupport::UpdaterTempDir outside;
  // Built from outside, so it must stay declared after it: members are initialised in order of
  // declaration.
  const std::string zipPath = outside / "package.zip";
};

TEST_F(Prepare, ExtractsIntoANewCandidate) {
  auto candidate = PrepareIsolatedPackage(zip(package("zembrick.exe")), options("zembrick.exe"));
  ASSERT_TRUE(candidate) << candidate.error().text();
  EXPECT_EQ(fs::path(*candidate).parent_path(), releases());
  const std::string name = fs::path(*candidate).filename().string();
  ASSERT_TRUE(name.starts_with("candidate-")) << name;
  // "candidate-" is 10 characters long, so the search starts right behind it and finds anything
  // that is not a digit.
  EXPECT_EQ(name.find_first_not_of("0123456789", 10), std::string::npos) << name;
  if (testsupport::systemKeepsUnixModes()) {
    // Only the owner may enter the candidate. The check is skipped where the system does not keep
    // such modes.
    EXPECT_EQ(testsupport::fileMode(*candidate), 0700u);
  }
  EXPECT_TRUE(fs::is_regular_file(*candidate + "/tools/helper.sh"));
  EXPECT_TRUE(fs::is_regular_file(*candidate + "/admin/dist/index.html"));

  // The same zip is used again without being rewritten, so preparing must leave it in place. The
  // second run gets its own folder and does not unpack over the first.
  auto second = PrepareIsolatedPackage(zipPath, options("zembrick.exe"));
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *candidate);
}

TEST_F(Prepare, ToolsFolderAlwaysComesWithZembrick) {
  struct Case {
    std::string exe;
    std::vector<std::string> preserve;
    bool wantTools;
  };
  // A preserved entry is normally left out of the candidate. For ZEMBRICK.EXE in any letter case
  // tools is the exception, and it holds for every spelling here: slashes around it, a backslash
  // behind it, a capital letter.
  const Case cases[] = {
      {"ZEMBRICK.EXE", {"tools"}, true},
      {"ZEMBRICK.EXE", {"/Tools/"}, true},
      {"ZEMBRICK.EXE", {"tools\\"}, true},
      {"brannock.exe", {"tools"}, false},
      {"brannock.exe", {"tools/"}, false},
      {"zembrick", {"tools"}, false},  // only the .exe name is special
  };
  for (const Case& c : cases) {
    fs::remove_all(root.path() + "/.updates");
    auto candidate = PrepareIsolatedPackage(zip(package(c.exe)), options(c.exe, c.preserve));
    ASSERT_TRUE(candidate) << c.exe << ": " << candidate.error().text();
    EXPECT_EQ(fs::exists(*candidate + "/tools/helper.sh"), c.wantTools)
        << c.exe << " " << c.preserve[0];
    // Config is not in any of these preserve lists, so it must be unpacked whatever happens to
    // tools.
    EXPECT_TRUE(fs::exists(*candidate + "/config/app.json"));
  }
  // Other preserved entries are still honoured for zembrick.
  auto candidate = PrepareIsolatedPackage(zip(package("zembrick.exe")),
                                          options("zembrick.exe", {"tools", "config"}));
  ASSERT_TRUE(candidate);
  EXPECT_TRUE(fs::exists(*candidate + "/tools/helper.sh"));
  // The folder itself is absent, not merely empty.
  EXPECT_FALSE(fs::exists(*candidate + "/config"));
}

TEST_F(Prepare, FailuresLeaveNoCandidateBehind) {
  struct Case {
    const char* label;
    Entries entries;
    PrepareOptions options;
    std::string wantPrefix;
    bool wantReleasesFolder;
  };
  // Named as this system writes paths.
  const std::string entryPage = (fs::path("admin") / "dist" / "index.html").string();
  Entries noPage = package("zembrick.exe");
  noPage.erase(noPage.begin() + 1);
  Entries escaping = package("zembrick.exe");
  // Placed behind the program and the page, so unpacking in order has already written files that
  // must be cleared away again.
  escaping.insert(escaping.begin() + 2, zipFile("../../escape.txt", "x"));
  Entries wrongProgram = package("zembrick.exe");
  wrongProgram[0] = zipFile("zembrick.exe", "#!/bin/sh\n", 0755);
  PrepareOptions oldApp = options("zembrick.exe");
  // The options state 1.0.0 as the installed version, which is below 1.5.
  oldApp.manifest.MinAppVer = "1.5";
  // The version is checked before anything is created, so that case leaves no releases folder. The
  // other three fail later, when the folder exists, and must leave it empty.
  const std::vector<Case> cases = {
      {"missing entry page", noPage, options("zembrick.exe"),
       "更新包缺少文件 / Missing release file " + entryPage + ": ", true},
      {"escaping entry", escaping, options("zembrick.exe"), "非法的 zip 路径: ../../escape.txt",
       true},
      {"not a program", wrongProgram, options("zembrick.exe"),
       "程序格式无效 / Invalid Windows executable: ", true},
      {"installed version too old", package("zembrick.exe"), oldApp,
       "当前版本低于更新包要求 / Current version is below the package minimum", false},
  };
  for (const Case& c : cases) {
    // Without this, the releases folder of the first case would still be there when the last one
    // expects none.
    fs::remove_all(root.path() + "/.updates");
    auto r = PrepareIsolatedPackage(zip(c.entries), c.options);
    ASSERT_FALSE(r) << c.label;
    EXPECT_TRUE(r.error().text().starts_with(c.wantPrefix)) << c.label << ": " << r.error().text();
    EXPECT_EQ(fs::is_directory(releases()), c.wantReleasesFolder) << c.label;
    // is_empty throws for a path that does not exist, so it is asked only where the folder is
    // expected.
    if (c.wantReleasesFolder) {
      EXPECT_TRUE(fs::is_empty(releases())) << c.label;
    }
    // The zip is still in place and nothing was added beside it.
    EXPECT_EQ(listTree(outside.path()), std::vector<std::string>{"package.zip"}) << c.label;
  }

  fs::remove_all(root.path() + "/.updates");
  auto unreadable = PrepareIsolatedPackage(outside / "missing.zip", options("zembrick.exe"));
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text().starts_with("打开 zip 失败: "));
  // The releases folder is created before the zip is opened, so it exists here, without a
  // candidate.
  EXPECT_TRUE(fs::is_empty(releases()));
}

}  // namespace
}  // namespace updater

/*
 * Checks which files a release folder must hold and how the headers of its program are judged. The
 * ReleaseDir tests build a complete release, change one part and compare the error from
 * ValidateReleaseFiles, which also examines the program. The ExecutableImage tests leave the
 * folder layout aside and give single files to checkExecutableImage together with a format, so the
 * PE rules can be tried on an ELF system too. The expected results assume an x86-64 system with
 * ELF programs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/updater_fixtures.h"
#include "updater/package/executable_image.h"
#include "updater/package/release_files.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testsupport::makeElfImage;
using testsupport::makePeImage;
using testsupport::writeTextFile;

// Shared by all format errors, with the detail appended. ELF failures carry it as well, although
// the text speaks of Windows.
const std::string kFormatPrefix = "程序格式无效 / Invalid Windows executable: ";
// Stands for a header that could be read but names another machine or word size, as opposed to a
// format error.
const std::string kArchMismatch = "程序架构不匹配 / Executable architecture mismatch";

// A real (small) program of this machine, to stand in for the managed executable.
std::string nativeProgram() {
  return testsupport::readTextFile("/bin/true");
}

class ReleaseDir : public ::testing::Test {
 protected:
  // A complete release for exeName with the given executable content.
  void makeRelease(const std::string& exeName, const std::string& image) {
    writeTextFile(dir / exeName, image);
    const bool zembrick = exeName.starts_with("zembrick") || exeName.starts_with("Zembrick");
    writeTextFile(dir / (zembrick ? "admin/dist/index.html" : "web/dist/index.html"), "<html>");
    // Any content will do: the release is accepted although this exe does not match, so only the
    // presence and the size of the manifest count here.
    writeTextFile(dir / "update-manifest.json", R"({"exe":"x"})");
  }
  testsupport::UpdaterTempDir dir;
};

TEST_F(ReleaseDir, AcceptsCompleteReleaseWithNativeProgram) {
  // An ELF program under an .exe name is accepted, because the expected format follows the system
  // and not the extension.
  makeRelease("zembrick.exe", nativeProgram());
  auto r = ValidateReleaseFiles(dir.path(), "zembrick.exe");
  EXPECT_TRUE(r) << r.error().text();
}

TEST_F(ReleaseDir, EntryPageDependsOnProgram) {
  makeRelease("brannock.exe", nativeProgram());
  // Both pages now exist. Once the web page is removed below, the failure shows that the admin
  // page cannot take its place.
  writeTextFile(dir / "admin/dist/index.html", "<html>");
  EXPECT_TRUE(ValidateReleaseFiles(dir.path(), "brannock.exe"));

  fs::remove(dir / "web/dist/index.html");
  auto brannock = ValidateReleaseFiles(dir.path(), "brannock.exe");
  ASSERT_FALSE(brannock);
  EXPECT_TRUE(brannock.error().text().starts_with(
      "更新包缺少文件 / Missing release file web/dist/index.html: "))
      << brannock.error().text();

  // The web page is gone by now, so success proves that the admin page was the one looked for, and
  // that the prefix is matched without regard to case.
  fs::copy_file(dir / "brannock.exe", dir / "ZEMBRICK-server");
  EXPECT_TRUE(ValidateReleaseFiles(dir.path(), "ZEMBRICK-server"));  // admin page, by prefix
}

TEST_F(ReleaseDir, ChecksFilesInOrderAndReportsTheFirstProblem) {
  struct Case {
    const char* label;
    // Receives the path of a fresh copy of the release and breaks something in it.
    std::function<void(const std::string&)> damage;
    std::string wantPrefix;
  };
  // The order is program, page, manifest: with both page and manifest gone, the page is reported.
  // A path that cannot be resolved counts as missing, while an empty file or a folder counts as
  // invalid.
  const std::vector<Case> cases = {
      {"missing exe", [](const std::string& d) { fs::remove(d + "/zembrick.exe"); },
       "更新包缺少文件 / Missing release file zembrick.exe: stat "},
      {"missing page and manifest",
       [](const std::string& d) {
         fs::remove(d + "/admin/dist/index.html");
         fs::remove(d + "/update-manifest.json");
       },
       "更新包缺少文件 / Missing release file admin/dist/index.html: "},
      {"empty manifest",
       [](const std::string& d) { writeTextFile(d + "/update-manifest.json", ""); },
       "更新包文件无效 / Invalid release file: update-manifest.json"},
      {"page is a folder",
       [](const std::string& d) {
         fs::remove(d + "/admin/dist/index.html");
         fs::create_directory(d + "/admin/dist/index.html");
       },
       "更新包文件无效 / Invalid release file: admin/dist/index.html"},
      {"exe links to a folder",
       [](const std::string& d) {
         fs::remove(d + "/zembrick.exe");
         // The link is followed, so what counts is the folder behind it and the file is invalid,
         // not missing.
         fs::create_directory_symlink(d + "/admin", d + "/zembrick.exe");
       },
       "更新包文件无效 / Invalid release file: zembrick.exe"},
      {"dangling link",
       [](const std::string& d) {
         fs::remove(d + "/zembrick.exe");
         // Following this link leads nowhere, so it is reported as missing even though the link
         // itself exists.
         fs::create_symlink(d + "/gone", d + "/zembrick.exe");
       },
       "更新包缺少文件 / Missing release file zembrick.exe: "},
      {"text file as exe",
       [](const std::string& d) { writeTextFile(d + "/zembrick.exe", "echo hi\n"); },
       kFormatPrefix},
      {"32-bit program",
       [](const std::string& d) { writeTextFile(d + "/zembrick.exe", makeElfImage(false, 3)); },
       kArchMismatch},
      {"arm64 program",
       [](const std::string& d) { writeTextFile(d + "/zembrick.exe", makeElfImage(true, 183)); },
       kArchMismatch},
      {"windows program here",
       [](const std::string& d) { writeTextFile(d + "/zembrick.exe", makePeImage(0x8664, true)); },
       kFormatPrefix},
  };
  makeRelease("zembrick.exe", nativeProgram());
  for (const Case& c : cases) {
    testsupport::UpdaterTempDir release;
    // Only the unique path and its later clean-up are wanted from the temporary folder. The copy
    // creates it anew from the undamaged release, so damage never adds up over the cases.
    fs::remove_all(release.path());
    fs::copy(dir.path(), release.path(), fs::copy_options::recursive);
    c.damage(release.path());
    auto r = ValidateReleaseFiles(release.path(), "zembrick.exe");
    ASSERT_FALSE(r) << c.label;
    EXPECT_TRUE(r.error().text().starts_with(c.wantPrefix)) << c.label << ": " << r.error().text();
  }
}

TEST_F(ReleaseDir, LinkToARegularFileCounts) {
  makeRelease("zembrick.exe", nativeProgram());
  fs::rename(dir / "update-manifest.json", dir / "real-manifest.json");
  // The manifest is now reachable only through a link, which is accepted because its target is a
  // regular file with content.
  fs::create_symlink(dir / "real-manifest.json", dir / "update-manifest.json");
  EXPECT_TRUE(ValidateReleaseFiles(dir.path(), "zembrick.exe"));
}

TEST(ExecutableImage, ReadsPeImagesAndChecksTheirMachine) {
  testsupport::UpdaterTempDir dir;
  struct Case {
    const char* label;
    std::string image;
    std::string wantPrefix;  // empty: accepted
  };
  std::string badSignature = makePeImage(0x8664, true);
  // The PE header of these images starts at 0x80, so this overwrites the "E" of the signature.
  badSignature[0x81] = 'X';
  std::string farHeader = makePeImage(0x8664, true);
  // The four bytes from 0x3c hold the offset of the PE header, lowest byte first. Setting the
  // first and the last moves it to about 2 GB, far behind the end of the file.
  farHeader[0x3c] = char(0xff);
  farHeader[0x3f] = char(0x7f);
  std::string manySections = makePeImage(0x8664, true);
  // The count lies 6 bytes into the PE header. At 40 bytes for a section header, 255 sections need
  // 10200 bytes.
  manySections[0x86] = char(0xff);  // section count: claims far more than the file holds
  std::string badOptional = makePeImage(0x8664, true);
  // The optional header follows 4 bytes of signature and 20 of file header: 0x80 + 24 = 0x98. Its
  // type 0x20b becomes 0x207, which is neither PE32 nor PE32+.
  badOptional[0x98] = 0x07;
  // The images for other machines are well formed and so reach the architecture check. "MZ is not
  // enough" has the right first letters, but its 16 bytes are shorter than the 64-byte DOS header.
  const Case cases[] = {
      {"PE32+ AMD64", makePeImage(0x8664, true), ""},
      {"PE32 i386", makePeImage(0x014c, false), kArchMismatch},
      {"PE32+ ARM64", makePeImage(0xaa64, true), kArchMismatch},
      {"text", "MZ is not enough", kFormatPrefix},
      {"no MZ", "#!/bin/sh\necho hi\n", kFormatPrefix + "missing MZ header"},
      {"bad signature", badSignature, kFormatPrefix + "invalid PE signature"},
      {"header beyond end", farHeader, kFormatPrefix + "truncated PE header"},
      {"section table beyond end", manySections, kFormatPrefix + "truncated section table"},
      {"unknown optional header", badOptional, kFormatPrefix + "invalid optional header"},
      {"empty", "", kFormatPrefix},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "app.exe";
    writeTextFile(path, c.image);
    auto r = checkExecutableImage(path, ImageFormat::Pe);
    if (c.wantPrefix.empty()) {
      EXPECT_TRUE(r) << c.label << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_TRUE(r.error().text().starts_with(c.wantPrefix))
          << c.label << ": " << r.error().text();
    }
  }
  writeTextFile(dir / "i386.exe", makePeImage(0x014c, false));
  // The machine can be read even from a program that the check above refuses. The fallback 0 makes
  // a failed read show up as a mismatch.
  EXPECT_EQ(readPeMachine(dir / "i386.exe").value_or(0), 0x014c);
}

TEST(ExecutableImage, ReadsElfImagesAndChecksTheirMachine) {
  testsupport::UpdaterTempDir dir;
  std::string truncatedTables = makeElfImage(true, 62);
  truncatedTables[60] = 5;     // five section headers
  truncatedTables[58] = 64;    // of 64 bytes each
  // Five headers of 64 bytes take 320 bytes, so the table would run from 0x40 to 0x180, while the
  // file ends where the table begins.
  truncatedTables[40] = 0x40;  // starting right after the header: beyond the end
  struct Case {
    const char* label;
    std::string image;
    std::string wantPrefix;
  };
  // A header without any section table is enough to be accepted. Word size and machine must both
  // fit: the 32-bit class is refused even with the x86-64 machine number. The shortened image
  // keeps 30 of the 64 header bytes, so its magic number is intact and the length is what fails.
  const Case cases[] = {
      {"this program", nativeProgram(), ""},
      {"bare x86-64 header", makeElfImage(true, 62), ""},
      {"i386", makeElfImage(false, 3), kArchMismatch},
      {"x32 class with x86-64 machine", makeElfImage(false, 62), kArchMismatch},
      {"section table beyond end", truncatedTables,
       kFormatPrefix + "invalid ELF section header table"},
      {"truncated header", makeElfImage(true, 62).substr(0, 30),
       kFormatPrefix + "truncated ELF header"},
      {"windows program", makePeImage(0x8664, true), kFormatPrefix + "bad ELF magic number"},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "app";
    writeTextFile(path, c.image);
    // The format is stated by the caller, so a PE image is not recognised as such here but fails
    // on the ELF magic number.
    auto r = checkExecutableImage(path, ImageFormat::Elf);
    if (c.wantPrefix.empty()) {
      EXPECT_TRUE(r) << c.label << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_TRUE(r.error().text().starts_with(c.wantPrefix))
          << c.label << ": " << r.error().text();
    }
  }
}

}  // namespace
}  // namespace updater

// The page's settings files, screenshots, icon lookup and external addresses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/child_process.h"
#include "vistel/host/external_url.h"
#include "vistel/host/screenshots.h"
#include "vistel/host/settings.h"
#include "vistel/host/window_icon.h"

namespace vistel {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Checks the host's file-backed helpers: settings saved as JSON, screenshots saved from base64,
// the icon search, and the filter for addresses opened outside the program. Most tests use a
// temporary folder and compare the raw file content as well as the value read back, because what
// is stored may differ from what was passed in. One test works in the program's own folder and
// cleans up after itself.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
std::string readText(const std::string& path) {
  auto bytes = platform::readFile(path);
  return bytes ? *bytes : "<missing>";
}

// A file that does not exist reads as on, and HasAudioConfig tells that default apart from a
// stored choice.
TEST(SettingsFiles, AudioDefaultsToOnAndStoresOnlyItsKey) {
  TempDir dir;
  SettingsFiles s(dir.path());
  EXPECT_FALSE(s.HasAudioConfig());
  EXPECT_TRUE(s.GetAudioConfig());
  EXPECT_EQ(s.GetAudioConfigJSON(), R"({"enabled":true})");

  ASSERT_TRUE(s.SaveAudioConfig(R"({"enabled":false,"volume":3,"ENABLED_x":1})"));
  EXPECT_TRUE(s.HasAudioConfig());
  EXPECT_EQ(readText(s.getAudioConfigPath()), R"({"enabled":false})");
  EXPECT_FALSE(s.GetAudioConfig());

  // An object without the key is stored as false, which is not the same as having no file, where
  // audio is on.
  ASSERT_TRUE(s.SaveAudioConfig("{}"));
  EXPECT_EQ(readText(s.getAudioConfigPath()), R"({"enabled":false})");
  // The key is matched without regard to case and written back in its own spelling, so "Enabled"
  // is stored as "enabled".
  ASSERT_TRUE(s.SaveAudioConfig(R"({"Enabled":true})"));
  EXPECT_EQ(readText(s.getAudioConfigPath()), R"({"enabled":true})");

  // A value of the wrong type is refused before the file is touched.
  auto bad = s.SaveAudioConfig(R"({"enabled":"no"})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("无效的音频配置 JSON: ")) << bad.error().text();
  EXPECT_EQ(readText(s.getAudioConfigPath()), R"({"enabled":true})") << "left alone";
  EXPECT_EQ(fs::path(s.getAudioConfigPath()).filename(), "vistel_audio_config.json");
}

TEST(SettingsFiles, FlagFilesThatDoNotDecodeReadAsOn) {
  // "{}" and "null" decode but carry no flag, so they read as off. Text that is broken, empty, an
  // array or has a string for the flag does not decode and reads as on.
  struct Case {
    std::string content;
    bool audio, clipboard;
  } cases[] = {
      {"{}", false, false},
      {"null", false, false},
      {R"({"enabled":true,"pc_to_device":true})", true, true},
      {R"({"enabled":false,"pc_to_device":false})", false, false},
      {R"({"enabled":"true","pc_to_device":"true"})", true, true},
      {"not json", true, true},
      {"[]", true, true},
      {"", true, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    SettingsFiles s(dir.path());
    // Both files get the same text, so each getter must pick out its own key.
    writeText(s.getAudioConfigPath(), c.content);
    writeText(s.getClipboardConfigPath(), c.content);
    EXPECT_EQ(s.GetAudioConfig(), c.audio) << c.content;
    EXPECT_EQ(s.GetClipboardConfig(), c.clipboard) << c.content;
  }
}

TEST(SettingsFiles, ClipboardRoundTripUsesItsOwnKey) {
  TempDir dir;
  SettingsFiles s(dir.path());
  EXPECT_FALSE(s.HasClipboardConfig());
  EXPECT_EQ(s.GetClipboardConfigJSON(), R"({"pc_to_device":true})");
  // "enabled" belongs to the audio file and is dropped here.
  ASSERT_TRUE(s.SaveClipboardConfig(R"({"pc_to_device":false,"enabled":true})"));
  EXPECT_EQ(readText(s.getClipboardConfigPath()), R"({"pc_to_device":false})");
  EXPECT_EQ(s.GetClipboardConfigJSON(), R"({"pc_to_device":false})");
  auto bad = s.SaveClipboardConfig("{");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("无效的剪贴板配置 JSON: ")) << bad.error().text();
  EXPECT_EQ(fs::path(s.getClipboardConfigPath()).filename(), "vistel_clipboard_config.json");
}

// The layout must parse as JSON but is not written out anew: the extra blanks and the line break
// in it survive.
TEST(SettingsFiles, ButtonsAreStoredByteForByteOnlyWhenJson) {
  TempDir dir;
  SettingsFiles s(dir.path());
  // Without a file the answer is empty text, not a default layout.
  EXPECT_EQ(s.GetBtnConfig(), "");
  const std::string layout = "[ {\"id\": \"home\"},\n  {\"id\":\"back\"} ]";
  ASSERT_TRUE(s.SaveBtnConfig(layout));
  EXPECT_EQ(s.GetBtnConfig(), layout);
  // The refused inputs are an empty text, a cut-off array and a bare word.
  for (const char* bad : {"", "[1,", "home"}) {
    auto r = s.SaveBtnConfig(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().text().starts_with("无效的 JSON: ")) << r.error().text();
  }
  EXPECT_EQ(s.GetBtnConfig(), layout) << "a refused save leaves the previous file";
  EXPECT_EQ(fs::path(s.getBtnConfigPath()).filename(), "vistel_btn_config.json");
}

// The save takes a bool rather than JSON, and with no file the getter gives empty text instead of
// a default.
TEST(SettingsFiles, AutoInputMethodIsWrittenAsRecordAndReadAsText) {
  TempDir dir;
  SettingsFiles s(dir.path());
  EXPECT_EQ(s.GetAutoInputMethodConfigJSON(), "");
  ASSERT_TRUE(s.SaveAutoInputMethodConfig(true));
  EXPECT_EQ(s.GetAutoInputMethodConfigJSON(), R"({"enabled":true})");
  ASSERT_TRUE(s.SaveAutoInputMethodConfig(false));
  EXPECT_EQ(s.GetAutoInputMethodConfigJSON(), R"({"enabled":false})");
  EXPECT_EQ(fs::path(s.autoInputMethodConfigPath()).filename(), "vistel_auto_input_method.json");
  // Saves leave no temporary files behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Characters that are special in paths, including a zero byte, each become "_". Dots are replaced
// only when the whole name is "." or ".."; within a longer name they stay, so "../../etc" becomes
// ".._.._etc".
TEST(Screenshots, SerialsBecomeOneFolderInsideScreenshots) {
  struct Case {
    std::string serial, folder;
  } cases[] = {
      {"192.168.1.5:5555", "192.168.1.5_5555"},
      {R"(a\b/c:d*e?f"g<h>i|j)", "a_b_c_d_e_f_g_h_i_j"},
      {"..", "__"},
      {".", "_"},
      {"../../etc", ".._.._etc"},
      {"/abs", "_abs"},
      {std::string("a\0b", 3), "a_b"},
      {"普通", "普通"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeSerial(c.serial), c.folder) << c.serial;
    const fs::path folder = screenshotFolder("/root", c.serial);
    // The parent must be the screenshots folder itself, which shows that no serial adds a level or
    // leaves it.
    EXPECT_EQ(folder.parent_path(), "/root/screenshots") << c.serial;
    EXPECT_EQ(folder.filename(), c.folder) << c.serial;
  }
  EXPECT_EQ(fs::path(screenshotFolder("/root", "")), fs::path("/root/screenshots"));
}

TEST(Screenshots, SaveDecodesBase64IntoATimeNamedPng) {
  TempDir dir;
  // A PNG signature with a few more bytes is not a real picture; saving it works because only the
  // base64 is checked.
  const std::string png = "\x89PNG\r\n\x1a\n-bytes";
  ASSERT_TRUE(saveScreenshotIn(dir.path(), "dev:1", "iVBORw0KGgotYnl0ZXM="));
  const fs::path folder = fs::path(dir.path()) / "screenshots" / "dev_1";
  std::vector<fs::path> files(fs::directory_iterator(folder), fs::directory_iterator{});
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  // 14 digits of time and the 4 characters of ".png" make 18, and the first character that is not
  // a digit must sit at index 14.
  EXPECT_EQ(name.size(), 18u) << name;
  EXPECT_TRUE(name.ends_with(".png")) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789"), 14u) << name;
  EXPECT_EQ(readText(files[0].string()), png);

  auto bad = saveScreenshotIn(dir.path(), "dev:1", "not base64!");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("base64 解码失败: ")) << bad.error().text();
}

// Every file of a folder, as UTF-8 paths.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> out;
  // With an error code the iterator does not throw on a missing folder, so the list is just empty.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base::utf8ToPath(folder), ec)) {
    out.push_back(base::pathToUtf8(entry.path()));
  }
  return out;
}

// Users' folders carry names in any script; settings and screenshots must work inside them.
TEST(SettingsFiles, RoundTripInAFolderWithANonAsciiName) {
  TempDir dir;
  // The folder name mixes Chinese, a blank and an accented letter; paths are passed as UTF-8 text
  // and converted only at the file system calls.
  const std::string folder = base::joinUtf8Path(dir.path(), "设置 Zoë");
  ASSERT_TRUE(platform::makeDirectories(folder, 0755));
  SettingsFiles s(folder);
  ASSERT_TRUE(s.SaveAudioConfig(R"({"enabled":false})"));
  ASSERT_TRUE(s.SaveClipboardConfig(R"({"pc_to_device":false})"));
  ASSERT_TRUE(s.SaveBtnConfig(R"(["按钮"])"));
  ASSERT_TRUE(s.SaveAutoInputMethodConfig(true));
  EXPECT_TRUE(s.HasAudioConfig());
  EXPECT_FALSE(s.GetAudioConfig());
  EXPECT_TRUE(s.HasClipboardConfig());
  EXPECT_FALSE(s.GetClipboardConfig());
  EXPECT_EQ(s.GetBtnConfig(), R"(["按钮"])");
  EXPECT_EQ(s.GetAutoInputMethodConfigJSON(), R"({"enabled":true})");
  EXPECT_EQ(readText(base::joinUtf8Path(folder, "vistel_audio_config.json")),
            R"({"enabled":false})");
  // Four saves, four files: nothing temporary is left over.
  EXPECT_EQ(filesIn(folder).size(), 4u);

  ASSERT_TRUE(saveScreenshotIn(folder, "设备:1", "TWFu"));
  const auto shots = filesIn(base::joinUtf8Path(folder, "screenshots/设备_1"));
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(readText(shots[0]), "Man");
}

// The host keeps its settings and screenshots in the program's own folder.
TEST(Screenshots, HostSettingsAndScreenshotsLiveBesideTheProgram) {
  auto exe = platform::currentExecutablePath();
  ASSERT_TRUE(exe);
  const std::string programDir = base::pathToUtf8(base::utf8ToPath(*exe).parent_path());
  EXPECT_EQ(programFolder(), programDir);
  EXPECT_EQ(hostSettings().getAudioConfigPath(),
            base::joinUtf8Path(programDir, "vistel_audio_config.json"));

  // The program's folder is shared by parallel test runs, so the process id keeps their screenshot
  // folders apart.
  const std::string serial = "vt-shot:" + std::to_string(platform::currentPid());
  ASSERT_TRUE(SaveScreenshot(serial, "TWFu"));
  const std::string folder = screenshotFolder(programDir, serial);
  const auto shots = filesIn(folder);
  // The content is read before the folder is removed, and an empty list is allowed for so that the
  // cleanup still runs.
  const std::string content = shots.empty() ? "" : readText(shots[0]);
  std::error_code ec;
  fs::remove_all(base::utf8ToPath(folder), ec);
  fs::remove(base::utf8ToPath(screenshotFolder(programDir, "")), ec);  // only when empty
  EXPECT_EQ(shots.size(), 1u) << folder;
  EXPECT_EQ(content, "Man");
}

// Line breaks between groups are skipped, but padding is required, may only end the text, and "-"
// and "_" from the URL alphabet are refused.
TEST(Base64, DecodesStandardPaddedTextAndNamesTheBadByte) {
  struct Case {
    std::string in;
    // No value means that decoding must fail.
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},
      {"TQ==", "M"},
      {"TWE=", "Ma"},
      {"TWFu", "Man"},
      {"TWFu\r\nTWE=", "ManMa"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAECAwQFBgcICQ==", std::string("\0\1\2\3\4\5\6\7\x08\t", 10)},
      {"TQ", std::nullopt},
      {"TWE", std::nullopt},
      {"T===", std::nullopt},
      {"TQ=A", std::nullopt},
      {"TQ==TWFu", std::nullopt},
      {"TW-u", std::nullopt},
      {"TWFu_w==", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = base::decodeBase64(c.in);
    if (c.want) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().text();
      EXPECT_EQ(*got, *c.want) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
  // The position counts from 0 over the raw input, so "-" in "TW-u" is byte 2.
  EXPECT_EQ(base::decodeBase64("TW-u").error().text(), "illegal base64 data at input byte 2");
  EXPECT_EQ(base::decodeBase64("TWFuTW-u").error().text(), "illegal base64 data at input byte 6");
  // The skipped line feed still counts: four letters, the line feed and "T" take bytes 0 to 5,
  // which puts the misplaced "=" at 6.
  EXPECT_EQ(base::decodeBase64("TWFu\nT=Fu").error().text(), "illegal base64 data at input byte 6");
}

// The candidates are added from the weakest up, so each new file must take over: icon.ico in the
// program folder, then icon.ico in the data folder, then vistel.ico there.
TEST(WindowIcon, FirstUsableCandidateWins) {
  TempDir data, program;
  // With no candidate at all the result is an empty path.
  EXPECT_EQ(findWindowIconPathIn(data.path(), program.path()), "");
  writeText(data.file("vistel.ico"), "");            // empty: unusable
  fs::create_directory(program.file("vistel.ico"));  // a folder: unusable
  writeText(program.file("icon.ico"), "icon");
  // Both sides are compared as paths, so a different separator style does not matter.
  EXPECT_EQ(base::utf8ToPath(findWindowIconPathIn(data.path(), program.path())),
            base::utf8ToPath(program.file("icon.ico")));
  writeText(data.file("icon.ico"), "icon");
  EXPECT_EQ(base::utf8ToPath(findWindowIconPathIn(data.path(), program.path())),
            base::utf8ToPath(data.file("icon.ico")));
  writeText(data.file("vistel.ico"), "icon");
  EXPECT_EQ(base::utf8ToPath(findWindowIconPathIn(data.path(), program.path())),
            base::utf8ToPath(data.file("vistel.ico")));
  // Without a data folder only the program folder counts.
  EXPECT_EQ(base::utf8ToPath(findWindowIconPathIn("", program.path())),
            base::utf8ToPath(program.file("icon.ico")));
}

// The scheme may be in any case, but a host is required, a port must be a number, and user names,
// blanks and zero bytes are refused.
TEST(ExternalUrl, OnlyHttpAddressesWithAHostAndNoUserAreOpened) {
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://example.com/path?q=1#f", true},
      {"HTTP://Example.com", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://[::1]:80/", true},
      {"http://user@example.com/", false},
      {"http://user:pw@example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"http:///path", false},
      {"http://:8080", false},
      {"http:example.com", false},
      {"example.com", false},
      {"", false},
      {"http://exa mple.com", false},
      {"http://example.com:port", false},
      {std::string("http://a.com/\0x", 15), false},
      {"ftp://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAllowedExternalURL(c.url), c.allowed) << c.url;
  // The address is refused with an error, so the test opens no browser.
  auto refused = openExternalURL("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "浏览器地址无效");
}

}  // namespace
}  // namespace vistel

/*
 * Keeps the page's settings as small JSON files and hands them out as text or as a single flag.
 * Audio and clipboard share readFlag and saveFlag, which reduce a file to one boolean under a
 * given key. The button file is checked and then kept as text, and the input method file is
 * written from a boolean but read back as text. Every read or save of contents takes the mutex of
 * its file, so a caller must not already hold it.
 */
#include "vistel/host/settings.h"

#include <filesystem>

#include "base/json.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vistel {
namespace {

constexpr unsigned kFileMode = 0644;

// The one truth value of a settings record under key; the record starts false, so a file
// holding an empty object reads false. Fails when the text does not decode into the record.
base::Result<bool> decodeFlag(const std::string& text, const char* key) {
  auto json = base::parseJson(text);
  if (!json) return base::fail(json.error());
  auto fields = base::JsonFieldReader::of(*json);
  if (!fields) return base::fail(fields.error());
  bool value = false;
  if (auto r = fields->boolean(key, value); !r) return base::fail(r.error());
  return value;
}

// Builds the whole file content from the flag alone, which is how other keys in a submitted text
// get dropped.
std::string encodeFlag(const char* key, bool value) {
  base::OrderedJson record;
  record[key] = value;
  return base::encodeJson(record);
}

// A file that cannot be read or decoded counts as true. That differs from a readable record
// without the key: a missing file gives true, while "{}" gives false.
bool readFlag(std::mutex& mu, const std::string& path, const char* key) {
  std::lock_guard lock(mu);
  auto bytes = platform::readFile(path);
  if (!bytes) return true;
  auto value = decodeFlag(*bytes, key);
  return value ? *value : true;
}

// Decodes the text and writes a fresh record, so {"enabled":true,"x":1} is stored as
// {"enabled":true}. When decoding fails, the error gets invalidText in front and the existing file
// is left as it was.
base::Result<void> saveFlag(std::mutex& mu, const std::string& path, const char* key,
                            const std::string& json, const char* invalidText) {
  std::lock_guard lock(mu);
  auto value = decodeFlag(json, key);
  if (!value) return base::failWrap(invalidText, value.error());
  return platform::writeFileAtomic(path, encodeFlag(key, *value), kFileMode);
}

// The error_code overload keeps a failed lookup from throwing; such a failure counts as absent.
bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(base::utf8ToPath(path), ec) && !ec;
}

}  // namespace

SettingsFiles::SettingsFiles(std::string folder) : folder_(std::move(folder)) {}

std::string SettingsFiles::path(const char* name) const {
  return base::joinUtf8Path(folder_, name);
}
std::string SettingsFiles::getBtnConfigPath() const {
  return path("vistel_btn_config.json");
}
std::string SettingsFiles::getAudioConfigPath() const {
  return path("vistel_audio_config.json");
}
std::string SettingsFiles::getClipboardConfigPath() const {
  return path("vistel_clipboard_config.json");
}
std::string SettingsFiles::autoInputMethodConfigPath() const {
  return path("vistel_auto_input_method.json");
}

// A missing file and an empty one both give "", so the caller cannot tell them apart.
std::string SettingsFiles::GetBtnConfig() {
  std::lock_guard lock(btnMu_);
  auto bytes = platform::readFile(getBtnConfigPath());
  return bytes ? *bytes : "";
}

base::Result<void> SettingsFiles::SaveBtnConfig(const std::string& json) {
  std::lock_guard lock(btnMu_);
  // Parsing serves only as a check. The text itself is written, so spacing and key order survive.
  if (auto parsed = base::parseJson(json); !parsed) {
    return base::failWrap("无效的 JSON: ", parsed.error());
  }
  return platform::writeFileAtomic(getBtnConfigPath(), json, kFileMode);
}

bool SettingsFiles::GetAudioConfig() {
  return readFlag(audioMu_, getAudioConfigPath(), "enabled");
}
// Takes no lock here, because GetAudioConfig locks audioMu_ and a std::mutex must not be locked
// twice by one thread.
std::string SettingsFiles::GetAudioConfigJSON() {
  return encodeFlag("enabled", GetAudioConfig());
}
// Tells a stored choice from the default, which GetAudioConfig cannot: it returns true for a
// missing file as well as for a stored true.
bool SettingsFiles::HasAudioConfig() const {
  return exists(getAudioConfigPath());
}
base::Result<void> SettingsFiles::SaveAudioConfig(const std::string& json) {
  return saveFlag(audioMu_, getAudioConfigPath(), "enabled", json, "无效的音频配置 JSON: ");
}

// Follows the same rules as the audio flag, with its own file, lock and key.
bool SettingsFiles::GetClipboardConfig() {
  return readFlag(clipboardMu_, getClipboardConfigPath(), "pc_to_device");
}
std::string SettingsFiles::GetClipboardConfigJSON() {
  return encodeFlag("pc_to_device", GetClipboardConfig());
}
bool SettingsFiles::HasClipboardConfig() const {
  return exists(getClipboardConfigPath());
}
base::Result<void> SettingsFiles::SaveClipboardConfig(const std::string& json) {
  return saveFlag(clipboardMu_, getClipboardConfigPath(), "pc_to_device", json,
                  "无效的剪贴板配置 JSON: ");
}

std::string SettingsFiles::GetAutoInputMethodConfigJSON() {
  std::lock_guard lock(autoInputMu_);
  auto bytes = platform::readFile(autoInputMethodConfigPath());
  return bytes ? *bytes : "";
}

// Needs no validation, since the record is built from the boolean.
base::Result<void> SettingsFiles::SaveAutoInputMethodConfig(bool enabled) {
  std::lock_guard lock(autoInputMu_);
  return platform::writeFileAtomic(autoInputMethodConfigPath(), encodeFlag("enabled", enabled),
                                   kFileMode);
}

std::string programFolder() {
  return platform::currentExecutableFolder().value_or(".");
}

SettingsFiles& hostSettings() {
  // Initialization of a local static is thread-safe, so the first calls may race. The folder is
  // fixed at that moment for the rest of the process.
  static SettingsFiles settings(programFolder());
  return settings;
}

}  // namespace vistel

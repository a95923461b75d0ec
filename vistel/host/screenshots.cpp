#include "vistel/host/screenshots.h"

#include <filesystem>

#include "base/base64.h"
#include "base/time.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vistel {
namespace {

constexpr unsigned kFileMode = 0644;

base::Result<std::string> executableFolder() {
  auto exe = platform::currentExecutablePath();
  if (!exe) return base::fail(exe.error());
  return std::filesystem::path(*exe).parent_path().string();
}

base::Result<std::string> makeFolder(const std::string& root, const std::string& serial) {
  const std::string folder = screenshotFolder(root, serial);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::fail(base::pathError("mkdir", folder, ec.value()));
  return folder;
}

// Local time as YYYYMMDDhhmmss.
std::string compactLocalTime() {
  std::string out;
  for (char c : base::formatTimestamp(std::chrono::system_clock::now())) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

// Writes the PNG bytes under the serial's folder, named by the local time to the second.
base::Result<void> writeScreenshot(const std::string& root, const std::string& serial,
                                   const std::string& png) {
  auto folder = makeFolder(root, serial);
  if (!folder) return base::fail(folder.error());
  const std::string name = compactLocalTime() + ".png";
  return platform::writeFileAtomic((std::filesystem::path(*folder) / name).string(), png,
                                   kFileMode);
}

}  // namespace

std::string sanitizeSerial(const std::string& serial) {
  if (serial == "." || serial == "..") return std::string(serial.size(), '_');
  std::string out = serial;
  for (char& c : out) {
    switch (c) {
      case ':':
      case '/':
      case '\\':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
      case '\0':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

std::string screenshotFolder(const std::string& root, const std::string& serial) {
  std::filesystem::path folder = std::filesystem::path(root) / "screenshots";
  if (!serial.empty()) folder /= sanitizeSerial(serial);
  return folder.string();
}

base::Result<void> saveScreenshotIn(const std::string& root, const std::string& serial,
                                    const std::string& base64Png) {
  auto png = base::decodeBase64(base64Png);
  if (!png) return base::failWrap("base64 解码失败: ", png.error());
  return writeScreenshot(root, serial, *png);
}

base::Result<void> SaveScreenshot(const std::string& serial, const std::string& base64Png) {
  auto png = base::decodeBase64(base64Png);
  if (!png) return base::failWrap("base64 解码失败: ", png.error());
  auto root = executableFolder();
  if (!root) return base::fail(root.error());
  return writeScreenshot(*root, serial, *png);
}

base::Result<void> OpenScreenshotDir(const std::string& serial) {
  auto root = executableFolder();
  if (!root) return base::fail(root.error());
  auto folder = makeFolder(*root, serial);
  if (!folder) return base::fail(folder.error());
  return platform::openFolder(*folder);
}

}  // namespace vistel

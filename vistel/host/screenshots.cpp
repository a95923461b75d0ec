#include "vistel/host/screenshots.h"

#include "base/base64.h"
#include "base/time.h"
#include "base/utf8_path.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vistel {
namespace {

constexpr unsigned kFileMode = 0644;
constexpr unsigned kFolderMode = 0755;

base::Result<std::string> makeFolder(const std::string& root, const std::string& serial) {
  const std::string folder = screenshotFolder(root, serial);
  if (auto made = platform::makeDirectories(folder, kFolderMode); !made) {
    return base::fail(made.error());
  }
  return folder;
}

// Writes the PNG bytes under the serial's folder, named by the local time to the second.
base::Result<void> writeScreenshot(const std::string& root, const std::string& serial,
                                   const std::string& png) {
  auto folder = makeFolder(root, serial);
  if (!folder) return base::fail(folder.error());
  const std::string name = compactLocalTime() + ".png";
  return platform::writeFileAtomic(base::joinUtf8Path(*folder, name), png, kFileMode);
}

}  // namespace

std::string compactLocalTime() {
  std::string out;
  for (char c : base::formatTimestamp(std::chrono::system_clock::now())) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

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
  const std::string folder = base::joinUtf8Path(root, "screenshots");
  return serial.empty() ? folder : base::joinUtf8Path(folder, sanitizeSerial(serial));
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
  auto root = platform::currentExecutableFolder();
  if (!root) return base::fail(root.error());
  return writeScreenshot(*root, serial, *png);
}

base::Result<void> OpenScreenshotDir(const std::string& serial) {
  auto root = platform::currentExecutableFolder();
  if (!root) return base::fail(root.error());
  auto folder = makeFolder(*root, serial);
  if (!folder) return base::fail(folder.error());
  return platform::openFolder(*folder);
}

}  // namespace vistel

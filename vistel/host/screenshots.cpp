#include "vistel/host/screenshots.h"

#include "base/base64.h"
#include "base/utf8_path.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/process.h"
#include "vistel/host/serial_folder.h"

namespace vistel {
namespace {

constexpr const char* kScreenshots = "screenshots";

// Writes the PNG bytes under the serial's folder, named by the local time to the second.
base::Result<void> writeScreenshot(const std::string& root, const std::string& serial,
                                   const std::string& png) {
  auto folder = makeSerialFolder(root, kScreenshots, serial);
  if (!folder) return base::fail(folder.error());
  const std::string name = compactLocalTime() + ".png";
  return platform::writeFileAtomic(base::joinUtf8Path(*folder, name), png, kSavedFileMode);
}

}  // namespace

std::string screenshotFolder(const std::string& root, const std::string& serial) {
  return serialFolder(root, kScreenshots, serial);
}

base::Result<void> saveScreenshotIn(const std::string& root, const std::string& serial,
                                    const std::string& base64Png) {
  // Decoding comes first, so bad input fails before any folder is made.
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
  auto folder = makeSerialFolder(*root, kScreenshots, serial);
  if (!folder) return base::fail(folder.error());
  return platform::openFolder(*folder);
}

}  // namespace vistel

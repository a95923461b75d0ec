/*
 * Looks for an icon file in the data and program folders and puts it on a window. setWindowIcon
 * searches anew on each call, so a file added later is found for the next window.
 */
#include "vistel/host/window_icon.h"

#include <filesystem>

#include "base/log.h"
#include "base/utf8_path.h"
#include "platform/window_icon.h"
#include "vistel/host/data_dir.h"
#include "vistel/host/settings.h"

namespace vistel {
namespace {

// A lookup error counts as unusable, so the search moves on to the next candidate instead of
// throwing.
bool usableIcon(const std::string& path) {
  std::error_code ec;
  const auto native = base::utf8ToPath(path);
  const auto status = std::filesystem::status(native, ec);
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    return false;
  }
  const auto size = std::filesystem::file_size(native, ec);
  return !ec && size > 0;
}

std::string join(const std::string& dir, const char* name) {
  // The empty result marks a candidate to skip; an unknown folder must not turn into a bare
  // relative file name.
  if (dir.empty()) return "";
  return base::joinUtf8Path(dir, name);
}

}  // namespace

std::string findWindowIconPathIn(const std::string& dataDir, const std::string& programDir) {
  // The file name outranks the folder: "vistel.ico" beside the program wins over "icon.ico" in the
  // data folder.
  const std::string candidates[] = {join(dataDir, "vistel.ico"), join(programDir, "vistel.ico"),
                                    join(dataDir, "icon.ico"), join(programDir, "icon.ico")};
  for (const auto& path : candidates) {
    if (!path.empty() && usableIcon(path)) return path;
  }
  return "";
}

std::string findWindowIconPath() {
  return findWindowIconPathIn(vistelDataDir(), programFolder());
}

void setWindowIcon(platform::NativeHandle handle) {
  const std::string path = findWindowIconPath();
  if (path.empty()) {
    base::logf("Vistel 图标和 icon.ico 均未找到");
    return;
  }
  if (auto set = platform::setWindowIconFromFile(handle, path); !set) {
    base::logf("图标加载失败: {}", path);
  }
}

}  // namespace vistel

/*
 * Decides whether an unpacked release directory is complete enough to use. A list of required
 * files is built from the executable's name, each is checked in turn, and the first failure is
 * returned. The executable's format is examined last, once it is known to be a non-empty regular
 * file.
 */
#include "updater/package/release_files.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/utf8_path.h"
#include "updater/package/executable_image.h"
#include "updater/package/manifest.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// Compares the first eight characters without regard to case, so "ZembRick-x.exe" matches. A
// shorter name simply yields a shorter string and does not.
bool startsWithZembrick(const std::string& exeName) {
  std::string lower;
  for (unsigned char c : exeName.substr(0, 8)) lower += char(std::tolower(c));
  return lower == "zembrick";
}

// The required files, relative to the release directory, in the order they are checked.
std::vector<std::string> requiredFiles(const std::string& exeName) {
  // The executable's name alone selects the front-end folder: admin for names starting with
  // "zembrick", web for others.
  const fs::path entryPage = startsWithZembrick(exeName) ? fs::path("admin") / "dist" / "index.html"
                                                         : fs::path("web") / "dist" / "index.html";
  return {exeName, base::pathToUtf8(entryPage), kManifestName};
}

base::Result<void> checkRequiredFile(const std::string& releaseDir, const std::string& name) {
  const std::string path = base::joinUtf8Path(releaseDir, name);
  std::error_code ec;
  const fs::file_status status = fs::status(base::utf8ToPath(path), ec);  // follows links
  if (ec || status.type() == fs::file_type::not_found) {
    // A missing file can be reported by its type with no error code set; the message then still
    // needs a code.
    const int code = ec ? ec.value() : int(std::errc::no_such_file_or_directory);
    return base::failWrap("更新包缺少文件 / Missing release file " + name + ": ",
                          base::pathError("stat", path, code));
  }
  // The order matters: the size is asked only of a regular file, and ec is read after file_size
  // has set it.
  const bool empty =
      fs::is_regular_file(status) && fs::file_size(base::utf8ToPath(path), ec) == 0 && !ec;
  if (!fs::is_regular_file(status) || empty) {
    return base::fail("更新包文件无效 / Invalid release file: " + name);
  }
  return {};
}

}  // namespace

base::Result<void> ValidateReleaseFiles(const std::string& releaseDir, const std::string& exeName) {
  for (const std::string& name : requiredFiles(exeName)) {
    if (auto checked = checkRequiredFile(releaseDir, name); !checked) return checked;
  }
  return checkExecutableImage(base::joinUtf8Path(releaseDir, exeName), nativeImageFormat());
}

}  // namespace updater

/*
 * Finds the manifest in a package zip, decodes its JSON and judges whether the package may be
 * installed as an isolated release. loadManifestFromZip goes from finding the entry through
 * reading it whole to decodeManifest, and stops at the first step that fails.
 * ValidateIsolatedManifest works on an already decoded manifest and opens nothing itself.
 */
#include "updater/package/manifest.h"

#include <algorithm>
#include <filesystem>

#include "base/json.h"
#include "base/utf8_path.h"
#include "updater/package/version.h"
#include "updater/package/zip_reader.h"

namespace updater {
namespace {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower has undefined behaviour for negative values,
  // which bytes above 127 would be where char is signed.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

base::Result<std::string> readWhole(ZipEntryReader& reader) {
  std::string content;
  char buffer[16384];
  for (;;) {
    auto n = reader.read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return content;
    content.append(buffer, *n);
  }
}

// Index of the root entry "update-manifest.json" (one leading "./" allowed), first match wins.
base::Result<size_t> findManifestEntry(const ZipReader& zip) {
  for (size_t i = 0; i < zip.entryCount(); ++i) {
    auto entry = zip.entry(i);
    // An entry that cannot be read is passed over, so a damaged one elsewhere in the zip does not
    // hide the manifest. If the manifest's own entry is the damaged one, the answer is "not
    // found".
    if (!entry) continue;
    std::string_view name = entry->name;
    // Names are compared as stored, not resolved: "./update-manifest.json" matches, while a second
    // "./", a backslash or other letter case does not.
    if (name.starts_with("./")) name.remove_prefix(2);
    if (name == kManifestName) return i;
  }
  return base::fail("zip 内未找到 update-manifest.json");
}

}  // namespace

base::Result<UpdateManifest> decodeManifest(std::string_view json) {
  auto parsed = base::parseJson(json);
  if (!parsed) return std::unexpected(parsed.error());
  auto fields = base::JsonFieldReader::of(*parsed);
  if (!fields) return std::unexpected(fields.error());
  UpdateManifest m;
  // The braced list runs all nine reads, in order, before the loop looks at any result. With
  // several bad fields the first in this list is reported, and the partly filled manifest is
  // discarded.
  for (auto r :
       {fields->text("layout", m.Layout), fields->text("data_compatibility", m.DataCompatibility),
        fields->text("version", m.Version), fields->text("exe", m.Exe),
        fields->text("health_path", m.HealthPath), fields->integer("health_port", m.HealthPort),
        fields->textList("preserve", m.Preserve), fields->text("min_app_version", m.MinAppVer),
        fields->text("release_notes", m.ReleaseNotes)}) {
    if (!r) return std::unexpected(r.error());
  }
  return m;
}

base::Result<UpdateManifest> loadManifestFromZip(const ZipFile& package) {
  auto zip = ZipReader::open(package);
  if (!zip) return base::failWrap("打开 zip 失败: ", zip.error());
  auto index = findManifestEntry(*zip);
  if (!index) return std::unexpected(index.error());
  auto reader = zip->openEntry(*index);
  if (!reader) return base::failWrap("打开 manifest 失败: ", reader.error());
  auto content = readWhole(*reader);
  if (!content) return base::failWrap("读取 manifest 失败: ", content.error());
  auto manifest = decodeManifest(*content);
  if (!manifest) return std::unexpected(manifest.error());
  // Checked here and not in decodeManifest, which accepts a manifest without exe.
  if (manifest->Exe.empty()) return base::fail("manifest 缺少 exe 字段");
  return manifest;
}

base::Result<UpdateManifest> ExtractManifestFromZip(const ZipFile& zip) {
  return loadManifestFromZip(zip);
}

// The whole name must match apart from letter case; a folder in front of it makes it a different
// name.
bool IsIsolatedApplication(std::string_view exeName) {
  const std::string name = lowerAscii(exeName);
  return name == "zembrick" || name == "zembrick.exe" || name == "brannock" ||
         name == "brannock.exe";
}

base::Result<void> ValidateIsolatedManifest(std::string_view exeName,
                                            std::string_view currentVersion,
                                            const UpdateManifest& manifest) {
  // Other programs pass before any manifest field is read, so success here does not mean that the
  // manifest meets the conditions below.
  if (!IsIsolatedApplication(exeName)) return {};
  if (manifest.Layout != "isolated-v1" || manifest.DataCompatibility != "backward-compatible") {
    return base::fail(
        "更新包不支持安全更新或数据库向后兼容 / Package lacks safe-update or backward-compatible "
        "data contract");
  }
  const bool bareName = base::pathToUtf8(base::utf8ToPath(manifest.Exe).filename()) == manifest.Exe;
  // This comparison respects letter case, unlike IsIsolatedApplication: a manifest whose exe
  // differs from the installed name only in case is refused.
  if (manifest.Exe != exeName || !bareName || manifest.Version.empty()) {
    return base::fail("更新包程序或版本不匹配 / Package executable or version mismatch");
  }
  // Only a result of -1 refuses the package, so an installed version equal to the minimum passes.
  // An empty minimum skips the comparison.
  if (!manifest.MinAppVer.empty() && CompareVersion(currentVersion, manifest.MinAppVer) == -1) {
    return base::fail("当前版本低于更新包要求 / Current version is below the package minimum");
  }
  return {};
}

}  // namespace updater

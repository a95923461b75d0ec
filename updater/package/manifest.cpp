/*
 * Finds the update manifest inside a package zip, reads it into memory under a size cap and
 * decodes its JSON into an UpdateManifest. Loading runs as a chain (open the zip, find the entry,
 * read it, decode it, require an executable name), and the first failing step ends it with its
 * error. The functions share no state. The isolated-release check is a separate step that works on
 * an already decoded manifest, so callers have to run it themselves.
 */
#include "updater/package/manifest.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/json.h"
#include "updater/package/entry_names.h"
#include "updater/package/version.h"
#include "updater/package/zip_reader.h"

namespace updater {
namespace {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// The whole entry, unless it holds more than maxBytes: the rest is never read.
base::Result<std::string> readCapped(ZipEntryReader& reader, size_t maxBytes) {
  std::string content;
  char buffer[16384];
  for (;;) {
    auto n = reader.read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return content;
    content.append(buffer, *n);
    if (content.size() > maxBytes) {
      return base::fail(
          fmt::format("manifest 超过 {0} MiB / manifest is larger than {0} MiB", maxBytes >> 20));
    }
  }
}

// Index of the root entry "update-manifest.json" (one leading "./" allowed), first match wins.
base::Result<size_t> findManifestEntry(const ZipReader& zip) {
  for (size_t i = 0; i < zip.entryCount(); ++i) {
    auto entry = zip.entry(i);
    // An entry whose details cannot be read is passed over, so it does not hide a manifest stored
    // after it.
    if (!entry) continue;
    std::string_view name = entry->name;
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
  // The braced list is built before the loop starts, so every field is read first, and the error
  // returned is the first one in list order. On failure the partly filled m is dropped.
  for (auto r :
       {fields->text("layout", m.Layout), fields->text("data_compatibility", m.DataCompatibility),
        fields->text("version", m.Version), fields->text("exe", m.Exe),
        fields->text("health_path", m.HealthPath), fields->integer("health_port", m.HealthPort),
        fields->textList("preserve", m.Preserve), fields->text("min_app_version", m.MinAppVer),
        fields->text("release_notes", m.ReleaseNotes)}) {
    if (!r) return std::unexpected(r.error());
  }
  // HealthPort is 64 bits wide, so 65536 arrives here as itself and is refused instead of wrapping
  // to 0, which would pass as no port given.
  if (auto port = checkHealthPort(m.HealthPort); !port) return std::unexpected(port.error());
  return m;
}

base::Result<std::string> readManifestText(const ZipFile& package, size_t maxBytes) {
  auto zip = ZipReader::open(package);
  if (!zip) return base::failWrap("打开 zip 失败: ", zip.error());
  auto index = findManifestEntry(*zip);
  if (!index) return std::unexpected(index.error());
  auto reader = zip->openEntry(*index);
  if (!reader) return base::failWrap("打开 manifest 失败: ", reader.error());
  auto content = readCapped(*reader, maxBytes);
  if (!content) return base::failWrap("读取 manifest 失败: ", content.error());
  return content;
}

base::Result<UpdateManifest> loadManifestFromZip(const ZipFile& package) {
  auto content = readManifestText(package);
  if (!content) return std::unexpected(content.error());
  auto manifest = decodeManifest(*content);
  if (!manifest) return std::unexpected(manifest.error());
  // Checked here and not in decodeManifest, which also accepts a manifest without an executable.
  if (manifest->Exe.empty()) return base::fail("manifest 缺少 exe 字段");
  return manifest;
}

base::Result<UpdateManifest> ExtractManifestFromZip(const ZipFile& zip) {
  return loadManifestFromZip(zip);
}

base::Result<void> checkHealthPort(int64_t port) {
  if (port >= 0 && port <= 65535) return {};
  return base::fail(
      fmt::format("探活端口超出 1–65535: {} / Health port outside 1-65535: {}", port, port));
}

bool isBareFileName(std::string_view name) {
  // Both tests are needed: "a/b" resolves to itself, so only the separator search refuses it,
  // while "." resolves to an empty name and ".." to nothing, so neither equals its input.
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         resolveEntryName(name) == name;
}

bool IsIsolatedApplication(std::string_view exeName) {
  const std::string name = lowerAscii(exeName);
  return name == "zembrick" || name == "zembrick.exe" || name == "brannock" ||
         name == "brannock.exe";
}

base::Result<void> ValidateIsolatedManifest(std::string_view exeName,
                                            std::string_view currentVersion,
                                            const UpdateManifest& manifest) {
  if (!IsIsolatedApplication(exeName)) return {};
  if (manifest.Layout != "isolated-v1" || manifest.DataCompatibility != "backward-compatible") {
    return base::fail(
        "更新包不支持安全更新或数据库向后兼容 / Package lacks safe-update or backward-compatible "
        "data contract");
  }
  // This comparison is exact, letter case included, although the name was recognised above
  // ignoring case.
  if (manifest.Exe != exeName || !isBareFileName(manifest.Exe) || manifest.Version.empty()) {
    return base::fail("更新包程序或版本不匹配 / Package executable or version mismatch");
  }
  if (!manifest.MinAppVer.empty() && CompareVersion(currentVersion, manifest.MinAppVer) == -1) {
    return base::fail("当前版本低于更新包要求 / Current version is below the package minimum");
  }
  return {};
}

}  // namespace updater

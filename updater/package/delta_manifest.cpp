#include "updater/package/delta_manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/json.h"
#include "updater/package/entry_names.h"

namespace updater {
namespace {

constexpr std::array kSources = {
    std::pair{DeltaSource::unchanged, std::string_view("unchanged")},
    std::pair{DeltaSource::patch, std::string_view("patch")},
    std::pair{DeltaSource::whole, std::string_view("whole")},
    std::pair{DeltaSource::folder, std::string_view("folder")},
};

// Far beyond any release, and small enough that sums of sizes cannot overflow.
constexpr int64_t kSizeMax = int64_t(1) << 46;

bool isSha256Hex(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

base::Result<DeltaSource> sourceNamed(std::string_view name) {
  for (const auto& [source, text] : kSources) {
    if (text == name) return source;
  }
  return base::fail(fmt::format("unknown source \"{}\"", name));
}

base::Result<void> checkHashes(const DeltaFile& file) {
  if (!isSha256Hex(file.sha256)) return base::fail("sha256 is not 64 lower-case hex digits");
  if (file.source != DeltaSource::unchanged && file.source != DeltaSource::patch) return {};
  if (!isSha256Hex(file.baseSha256)) {
    return base::fail("base_sha256 is not 64 lower-case hex digits");
  }
  if (file.source == DeltaSource::unchanged && file.baseSha256 != file.sha256) {
    return base::fail("an unchanged file's base_sha256 differs from its sha256");
  }
  return {};
}

base::Result<void> readNumbers(const base::JsonFieldReader& fields, DeltaFile& file) {
  int64_t size = 0;
  int64_t mode = 0;
  if (auto r = fields.integer("size", size); !r) return r;
  if (auto r = fields.integer("mode", mode); !r) return r;
  if (size < 0 || size > kSizeMax) return base::fail("size out of range");
  if (mode < 0 || mode > 0xffff) return base::fail("mode out of range");
  file.size = uint64_t(size);
  file.unixMode = unsigned(mode);
  return {};
}

base::Result<DeltaFile> decodeFile(const base::Json& value) {
  auto fields = base::JsonFieldReader::of(value);
  if (!fields) return std::unexpected(fields.error());
  DeltaFile file;
  std::string source;
  std::string basePath;
  for (auto r : {fields->text("path", file.path), fields->text("source", source),
                 fields->text("sha256", file.sha256), fields->text("base_path", basePath),
                 fields->text("base_sha256", file.baseSha256), readNumbers(*fields, file)}) {
    if (!r) return std::unexpected(r.error());
  }
  if (file.path.empty()) return base::fail("no path");
  auto kind = sourceNamed(source);
  if (!kind) return std::unexpected(kind.error());
  file.source = *kind;
  if (file.source == DeltaSource::folder) {
    if (file.size != 0) return base::fail("a folder has a size");
    return file;
  }
  if (auto hashes = checkHashes(file); !hashes) return std::unexpected(hashes.error());
  const auto base = resolveEntryName(basePath.empty() ? file.path : basePath);
  if (!base || base->empty()) return base::fail("base file outside the installation");
  file.basePath = *base;
  return file;
}

base::Result<std::vector<DeltaFile>> decodeFiles(const base::JsonFieldReader& fields) {
  const base::Json* list = fields.find(kDeltaFilesKey);
  if (!list || !list->is_array()) return base::fail("delta_files is not a list");
  std::vector<DeltaFile> files;
  for (const base::Json& item : *list) {
    auto file = decodeFile(item);
    if (!file) return base::failWrap(fmt::format("delta_files[{}]: ", files.size()), file.error());
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace

base::Result<std::optional<DeltaManifest>> decodeDeltaManifest(std::string_view json) {
  auto parsed = base::parseJson(json);
  if (!parsed) return std::unexpected(parsed.error());
  auto fields = base::JsonFieldReader::of(*parsed);
  if (!fields) return std::unexpected(fields.error());
  if (!fields->find(kDeltaFromKey)) return std::nullopt;
  DeltaManifest delta;
  if (auto r = fields->text(kDeltaFromKey, delta.from); !r) return std::unexpected(r.error());
  if (delta.from.empty()) return base::fail("delta_from is empty");
  if (auto r = fields->textList(kDeltaRemovedKey, delta.removed); !r) {
    return std::unexpected(r.error());
  }
  auto files = decodeFiles(*fields);
  if (!files) return std::unexpected(files.error());
  delta.files = std::move(*files);
  return delta;
}

std::string deltaEntryName(size_t index, DeltaSource source) {
  return fmt::format("delta/{}{}", index, source == DeltaSource::patch ? ".zst" : "");
}

std::string_view deltaSourceName(DeltaSource source) {
  for (const auto& [kind, text] : kSources) {
    if (kind == source) return text;
  }
  return "";
}

}  // namespace updater

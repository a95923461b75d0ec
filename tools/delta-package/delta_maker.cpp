/*
 * Compares two release packages by content and writes a third that carries only what the older one
 * cannot supply. The old package is hashed into a BaseRelease, then Maker decides for each entry
 * of the new one whether it is a folder, unchanged, patched or whole. makeDeltaPackage turns those
 * plans into manifest records and payload entries that share one numbering, and adds the list of
 * removed files. Maker and EntryContent only refer to the open ZipReaders, so both readers must
 * stay alive until writeZip has returned.
 */
#include "tools/delta-package/delta_maker.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/hex.h"
#include "base/json.h"
#include "base/utf8_path.h"
#include "platform/sha256.h"
#include "updater/inplace/preserve.h"
#include "updater/package/delta_manifest.h"
#include "updater/package/entry_names.h"
#include "updater/package/manifest.h"
#include "updater/package/zip_reader.h"
#include "updater/package/zip_writer.h"
#include "updater/package/zstd_patch.h"

namespace delta_tool {
namespace {

using updater::DeltaSource;
using updater::ZipReader;

// 1 << 20 is 1,048,576 bytes, so hashing needs about 1 MiB of buffer however large the entry is.
constexpr size_t kChunk = size_t(1) << 20;

// Holds the whole entry in memory, unlike hashEntry. patchOrWhole calls it only after checking
// both sizes against kPatchFileMax. A read of 0 bytes marks the end.
base::Result<std::string> readEntry(const ZipReader& zip, size_t index) {
  auto reader = zip.openEntry(index);
  if (!reader) return std::unexpected(reader.error());
  std::string bytes;
  std::string chunk(kChunk, '\0');
  for (;;) {
    auto n = reader->read(chunk.data(), chunk.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return bytes;
    bytes.append(chunk.data(), *n);
  }
}

struct Hashed {
  uint64_t size = 0;
  std::string sha256;
};

// Streams the entry and counts the bytes it really read, so size and sha256 describe the same
// content. An empty entry gives size 0 and the hash of no bytes.
base::Result<Hashed> hashEntry(const ZipReader& zip, size_t index) {
  auto reader = zip.openEntry(index);
  if (!reader) return std::unexpected(reader.error());
  platform::Sha256Stream hash;
  Hashed out;
  std::string chunk(kChunk, '\0');
  for (;;) {
    auto n = reader->read(chunk.data(), chunk.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    hash.add(std::string_view(chunk.data(), *n));
    out.size += *n;
  }
  out.sha256 = base::hexOfBytes(hash.finish());
  return out;
}

// A file of the base release, under its resolved name.
struct BaseFile {
  size_t index = 0;
  std::string name;  // resolved
  Hashed hashed;
};

struct BaseRelease {
  std::map<std::string, BaseFile> files;          // by entryNameKey of the resolved name
  std::map<std::string, std::string> nameOfHash;  // sha256 -> resolved name (the first)
  std::string version;
};

// Directories and entries whose name does not resolve are left out, so they can neither serve as a
// base nor show up as removed.
base::Result<BaseRelease> readBase(const ZipReader& zip, const std::string& name) {
  BaseRelease base;
  for (size_t i = 0; i < zip.entryCount(); ++i) {
    auto entry = zip.entry(i);
    if (!entry) return std::unexpected(entry.error());
    const auto resolved = updater::resolveEntryName(entry->name);
    if (entry->isDirectory || !resolved || resolved->empty()) continue;
    auto hashed = hashEntry(zip, i);
    if (!hashed) return base::failWrap(name + ": " + entry->name + ": ", hashed.error());
    // emplace keeps the first name for a hash. If a.dll and b.dll hold the same bytes, the hash
    // leads to a.dll, while both still have their own record in files.
    base.nameOfHash.emplace(hashed->sha256, *resolved);
    base.files.emplace(updater::entryNameKey(*resolved), BaseFile{i, *resolved, *hashed});
  }
  return base;
}

// Where one file of the new release comes from, and the payload the delta carries for it.
struct Planned {
  // At most one of patch and wholeIndex is set. Both stay empty for folders and unchanged files,
  // which therefore add no payload to the zip.
  updater::DeltaFile file;
  std::optional<std::string> patch;  // a patch's bytes
  std::optional<size_t> wholeIndex;  // the new package's entry shipped whole
};

class Maker {
 public:
  Maker(const ZipReader& oldZip, const ZipReader& newZip, const BaseRelease& base,
        std::set<std::string> preserved)
      : old_(oldZip), new_(newZip), base_(base), preserved_(std::move(preserved)) {}

  // Tries the cheapest source first: the same name with the same bytes, then the same bytes under
  // another name, then a patch against the same name, and at last the whole file.
  base::Result<Planned> planFile(size_t index, const updater::ZipEntryInfo& entry) {
    Planned planned;
    updater::DeltaFile& file = planned.file;
    file.path = entry.name;
    file.unixMode = entry.unixMode;
    // Decided before hashing, as a folder has no content; its size and hash stay unset and
    // fileJson leaves them out.
    if (entry.isDirectory) {
      file.source = DeltaSource::folder;
      return planned;
    }
    auto hashed = hashEntry(new_, index);
    if (!hashed) return std::unexpected(hashed.error());
    file.size = hashed->size;
    file.sha256 = hashed->sha256;
    const auto resolved = updater::resolveEntryName(entry.name);
    // Installations change what they preserve: the base's bytes are no promise there.
    if (!resolved || resolved->empty() ||
        updater::inplace::isPreservedPath(*resolved, preserved_)) {
      return whole(planned, index);
    }
    // Set for the cases that follow: a patch keeps this name, unchanged() replaces it with the
    // name the bytes were found under, and whole() clears it.
    file.basePath = *resolved;
    const auto same = base_.files.find(updater::entryNameKey(*resolved));
    if (same != base_.files.end() && same->second.hashed.sha256 == file.sha256) {
      return unchanged(planned, *resolved);
    }
    // The hash finds renamed files: if old.dll became new.dll with equal bytes, new.dll is
    // unchanged with base path old.dll. A preserved source is passed over, because the installed
    // copy may differ from the base's.
    const auto moved = base_.nameOfHash.find(file.sha256);
    if (moved != base_.nameOfHash.end() &&
        !updater::inplace::isPreservedPath(moved->second, preserved_)) {
      return unchanged(planned, moved->second);
    }
    if (same == base_.files.end()) return whole(planned, index);
    return patchOrWhole(planned, index, same->second);
  }

 private:
  // The content is equal, so the new file's hash is also the hash expected of the base file.
  static Planned unchanged(Planned& planned, const std::string& basePath) {
    planned.file.source = DeltaSource::unchanged;
    planned.file.basePath = basePath;
    planned.file.baseSha256 = planned.file.sha256;
    return planned;
  }
  // Clears the base path planFile may have set, since a whole file depends on nothing in the old
  // release.
  static Planned whole(Planned& planned, size_t index) {
    planned.file.source = DeltaSource::whole;
    planned.file.basePath.clear();
    planned.wholeIndex = index;
    return planned;
  }
  // The size limit is checked first because both files are then loaded into memory together. At
  // exactly kPatchFileMax a file may still be patched.
  base::Result<Planned> patchOrWhole(Planned& planned, size_t index, const BaseFile& base) {
    if (base.hashed.size > updater::kPatchFileMax || planned.file.size > updater::kPatchFileMax) {
      return whole(planned, index);
    }
    auto baseBytes = readEntry(old_, base.index);
    if (!baseBytes) return std::unexpected(baseBytes.error());
    auto newBytes = readEntry(new_, index);
    if (!newBytes) return std::unexpected(newBytes.error());
    auto patch = updater::makeZstdPatch(*baseBytes, *newBytes);
    if (!patch) return std::unexpected(patch.error());
    // Measured against the uncompressed size: for a 1000-byte file a 999-byte patch is kept and a
    // 1000-byte one is dropped. An empty new file always ends up whole.
    if (patch->size() >= newBytes->size()) return whole(planned, index);
    planned.file.source = DeltaSource::patch;
    planned.file.baseSha256 = base.hashed.sha256;
    planned.patch = std::move(*patch);
    return planned;
  }

  const ZipReader& old_;
  const ZipReader& new_;
  const BaseRelease& base_;
  std::set<std::string> preserved_;
};

// Content the tool holds in memory (the manifest, the patches).
class TextContent : public updater::ZipEntryContent {
 public:
  explicit TextContent(std::string text) : text_(std::move(text)) {}
  // Does not rewind offset_, so the text can be read through once.
  base::Result<void> open() override { return {}; }
  base::Result<size_t> read(char* buffer, size_t size) override {
    // Capping at what is left makes the reads end with 0: a 10-byte text and a 4-byte buffer give
    // 4, 4, 2, 0.
    const size_t n = std::min(size, text_.size() - offset_);
    std::copy_n(text_.data() + offset_, n, buffer);
    offset_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t offset_ = 0;
};

// A file of the new package, streamed from it into the delta.
class EntryContent : public updater::ZipEntryContent {
 public:
  EntryContent(const ZipReader& zip, size_t index) : zip_(zip), index_(index) {}
  // The reader is made only when the entry is opened, so planning many whole files does not hold a
  // reader for each. open() must succeed before read(), which dereferences reader_ unchecked.
  base::Result<void> open() override {
    auto reader = zip_.openEntry(index_);
    if (!reader) return std::unexpected(reader.error());
    reader_.emplace(std::move(*reader));
    return {};
  }
  base::Result<size_t> read(char* buffer, size_t size) override {
    return reader_->read(buffer, size);
  }

 private:
  const ZipReader& zip_;
  size_t index_;
  std::optional<updater::ZipEntryReader> reader_;
};

// The record grows with the source: folders stop after path, source and mode, whole files after
// size and hash, and only unchanged and patched files go on to name their base.
base::Json fileJson(const updater::DeltaFile& file) {
  base::Json json{{"path", file.path}, {"source", updater::deltaSourceName(file.source)}};
  if (file.unixMode != 0) json["mode"] = file.unixMode;
  if (file.source == DeltaSource::folder) return json;
  json["size"] = file.size;
  json["sha256"] = file.sha256;
  if (file.source == DeltaSource::whole) return json;
  json["base_sha256"] = file.baseSha256;
  // The default base is the file of the same name, spelt as the package spells it.
  if (updater::resolveEntryName(file.path) != file.basePath) json["base_path"] = file.basePath;
  return json;
}

// Returns the raw JSON and not a decoded struct, so fields this tool does not know pass into the
// delta's manifest as they are.
base::Result<base::Json> newManifest(const std::string& name) {
  auto text = updater::readManifestText(updater::ZipFile(name));
  if (!text) return base::failWrap(name + ": ", text.error());
  auto json = base::parseJson(*text);
  if (!json || !json->is_object()) return base::fail(name + ": update-manifest.json is no object");
  auto fields = base::JsonFieldReader::of(*json);
  // A manifest with this key already describes a delta, whose entries are payloads and not the
  // files of a release, so it cannot serve as the new release.
  if (fields && fields->find(updater::kDeltaFromKey)) {
    return base::fail(name + " is a delta package itself");
  }
  return *json;
}

// Compares by entry key but reports the resolved name. The map's key order keeps the list the same
// from run to run.
std::vector<std::string> removedFiles(const BaseRelease& base, const std::set<std::string>& kept) {
  std::vector<std::string> removed;
  for (const auto& [key, file] : base.files) {
    if (!kept.contains(key)) removed.push_back(file.name);
  }
  return removed;
}

// Every file of the new release planned, in the new package's order.
base::Result<std::vector<Planned>> planRelease(Maker& maker, const ZipReader& zip,
                                               const std::string& name,
                                               std::set<std::string>& kept) {
  // Folders and unresolvable names get a slot too, so planned[i] always belongs to entry i of the
  // new package.
  std::vector<Planned> planned;
  for (size_t i = 0; i < zip.entryCount(); ++i) {
    auto entry = zip.entry(i);
    if (!entry) return base::failWrap(name + ": ", entry.error());
    auto file = maker.planFile(i, *entry);
    if (!file) return base::failWrap(name + ": " + entry->name + ": ", file.error());
    // Files count as kept whatever their source. The old name of a renamed file is not added, so
    // it is listed as removed even though its bytes are still the source for the new name.
    if (const auto resolved = updater::resolveEntryName(entry->name);
        resolved && !entry->isDirectory) {
      kept.insert(updater::entryNameKey(*resolved));
    }
    planned.push_back(std::move(*file));
  }
  return planned;
}

// 0100644 is a regular file, rw-r--r--. It applies to the payload entry alone; the mode of the
// released file travels in its manifest record.
updater::ZipWriteEntry payloadEntry(std::string name, uint64_t size, bool compress,
                                    std::unique_ptr<updater::ZipEntryContent> content) {
  return updater::ZipWriteEntry{std::move(name),   false, 0100644, size, compress,
                                std::move(content)};
}

void count(DeltaSummary& summary, DeltaSource source) {
  summary.unchanged += source == DeltaSource::unchanged;
  summary.patched += source == DeltaSource::patch;
  summary.whole += source == DeltaSource::whole;
  summary.folders += source == DeltaSource::folder;
}

}  // namespace

base::Result<DeltaSummary> makeDeltaPackage(const std::string& oldZip, const std::string& newZip,
                                            const std::string& deltaZip) {
  auto oldReader = ZipReader::open(updater::ZipFile(oldZip));
  if (!oldReader) return base::failWrap(oldZip + ": ", oldReader.error());
  auto newReader = ZipReader::open(updater::ZipFile(newZip));
  if (!newReader) return base::failWrap(newZip + ": ", newReader.error());
  auto oldManifest = updater::loadManifestFromZip(updater::ZipFile(oldZip));
  if (!oldManifest) return base::failWrap(oldZip + ": ", oldManifest.error());
  // The old version becomes the delta's kDeltaFromKey value, which would be meaningless if empty.
  if (oldManifest->Version.empty()) return base::fail(oldZip + ": the manifest names no version");
  auto manifest = newManifest(newZip);
  if (!manifest) return std::unexpected(manifest.error());
  // Decoding checks the new manifest and yields Exe and Preserve for the preserve list; what gets
  // written is still the raw JSON.
  auto decoded = updater::decodeManifest(manifest->dump());
  if (!decoded) return base::failWrap(newZip + ": ", decoded.error());
  auto base = readBase(*oldReader, oldZip);
  if (!base) return std::unexpected(base.error());
  Maker maker(*oldReader, *newReader, *base,
              updater::inplace::normalizePreserve(
                  updater::inplace::updatePreserveList(decoded->Exe, decoded->Preserve)));
  std::set<std::string> kept;
  auto planned = planRelease(maker, *newReader, newZip, kept);
  if (!planned) return std::unexpected(planned.error());

  DeltaSummary summary;
  base::Json files = base::Json::array();
  std::vector<updater::ZipWriteEntry> payload;
  for (size_t i = 0; i < planned->size(); ++i) {
    Planned& p = (*planned)[i];
    files.push_back(fileJson(p.file));
    count(summary, p.file.source);
    // Payloads are named by position in files, with gaps: for folder, patch, unchanged, whole,
    // only 1 and 3 have an entry.
    const std::string entry = updater::deltaEntryName(i, p.file.source);
    // A patch is compressed already.
    if (p.patch) {
      // Read before the move below, since the order in which call arguments are evaluated is not
      // fixed.
      const uint64_t size = p.patch->size();
      payload.push_back(
          payloadEntry(entry, size, false, std::make_unique<TextContent>(std::move(*p.patch))));
    }
    if (p.wholeIndex) {
      payload.push_back(payloadEntry(entry, p.file.size, true,
                                     std::make_unique<EntryContent>(*newReader, *p.wholeIndex)));
    }
  }
  const auto removed = removedFiles(*base, kept);
  summary.removed = removed.size();
  (*manifest)[updater::kDeltaFromKey] = oldManifest->Version;
  (*manifest)[updater::kDeltaFilesKey] = std::move(files);
  (*manifest)[updater::kDeltaRemovedKey] = removed;
  std::string text = base::encodeJson(*manifest) + "\n";
  std::vector<updater::ZipWriteEntry> entries;
  const uint64_t size = text.size();
  // The manifest is the first entry, followed by the payloads in release order; this fixed order
  // helps keep the output repeatable.
  entries.push_back(payloadEntry(updater::kManifestName, size, true,
                                 std::make_unique<TextContent>(std::move(text))));
  for (auto& entry : payload) entries.push_back(std::move(entry));

  // Reached only once all planning has succeeded, so an earlier failure leaves an existing delta
  // alone. The error is ignored because the file is usually absent.
  std::error_code ec;
  std::filesystem::remove(base::utf8ToPath(deltaZip), ec);
  if (auto written = updater::writeZip(deltaZip, std::move(entries)); !written) {
    return base::failWrap(deltaZip + ": ", written.error());
  }
  summary.bytes = std::filesystem::file_size(base::utf8ToPath(deltaZip), ec);
  return summary;
}

}  // namespace delta_tool

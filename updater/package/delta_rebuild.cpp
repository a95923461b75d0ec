#include "updater/package/delta_rebuild.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "base/hex.h"
#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/fs_ops.h"
#include "platform/sha256.h"
#include "updater/package/delta_manifest.h"
#include "updater/package/manifest.h"
#include "updater/package/private_copies.h"
#include "updater/package/zip_reader.h"
#include "updater/package/zip_writer.h"
#include "updater/package/zstd_patch.h"

namespace updater {
namespace {

constexpr const char* kRebuiltName = "package.zip";
// A delta's manifest lists every file of the release (about 250 bytes each): room for some 60,000
// files, where a full package's manifest has 1 MiB.
constexpr size_t kDeltaManifestMaxBytes = size_t(16) << 20;

std::unexpected<base::Error> wrongBase(const std::string& installed, const std::string& from) {
  return base::fail(fmt::format(
      "增量更新包不适用于当前版本，需要完整更新包：当前版本={}，增量基础版本={} / Delta package "
      "does not apply to the installed version, full package needed: installed {}, delta from {}",
      installed, from, installed, from));
}

std::unexpected<base::Error> baseDiffers(const std::string& file) {
  return base::fail(fmt::format(
      "安装中的文件与增量更新包的基础版本不一致，需要完整更新包：{} / An installed file differs "
      "from the delta package's base, full package needed: {}",
      file, file));
}

std::unexpected<base::Error> damaged(const std::string& detail) {
  return base::fail(fmt::format(
      "增量更新包无法还原，需要完整更新包：{} / Delta package cannot be rebuilt, full package "
      "needed: {}",
      detail, detail));
}

// Which base file differed, when one did: that refusal asks for a full package by another reason.
struct Faults {
  std::optional<std::string> baseDiffers;
};

// Bytes handed out while hashed; at their end they must be the size and hash recorded.
class HashedOutput {
 public:
  explicit HashedOutput(const DeltaFile& file) : file_(file) {}
  base::Result<size_t> pass(base::Result<size_t> n, const char* buffer) {
    if (!n) return n;
    if (*n > 0) {
      hash_.add(std::string_view(buffer, *n));
      return n;
    }
    if (base::hexOfBytes(hash_.finish()) != file_.sha256) {
      return base::fail(
          fmt::format("{}: the rebuilt file's SHA-256 is not the recorded one", file_.path));
    }
    return n;
  }

 private:
  const DeltaFile& file_;
  platform::Sha256Stream hash_;
};

// An unchanged file: the base file streamed, its bytes the recorded ones.
class BaseContent : public ZipEntryContent {
 public:
  BaseContent(const DeltaFile& file, std::string path, Faults& faults)
      : file_(file), path_(std::move(path)), faults_(faults), output_(file) {}

  base::Result<void> open() override {
    auto opened = platform::InputFile::open(path_);
    const auto size = opened ? opened->size() : base::Result<uint64_t>(0);
    if (!opened || !size || *size != file_.size) return differs();
    input_.emplace(std::move(*opened));
    return {};
  }
  base::Result<size_t> read(char* buffer, size_t size) override {
    const size_t n = size_t(std::min<uint64_t>(size, file_.size - offset_));
    if (auto done = input_->readExactAt(offset_, buffer, n); !done) return differs();
    offset_ += n;
    auto passed = output_.pass(n, buffer);
    if (!passed) return differs();
    return passed;
  }

 private:
  std::unexpected<base::Error> differs() {
    faults_.baseDiffers = file_.basePath;
    return base::fail(file_.basePath);
  }
  const DeltaFile& file_;
  std::string path_;
  Faults& faults_;
  HashedOutput output_;
  std::optional<platform::InputFile> input_;
  uint64_t offset_ = 0;
};

// A file the delta holds whole.
class WholeContent : public ZipEntryContent {
 public:
  WholeContent(const DeltaFile& file, const ZipReader& zip, size_t index)
      : zip_(zip), index_(index), output_(file) {}

  base::Result<void> open() override {
    auto entry = zip_.openEntry(index_);
    if (!entry) return std::unexpected(entry.error());
    entry_.emplace(std::move(*entry));
    return {};
  }
  base::Result<size_t> read(char* buffer, size_t size) override {
    return output_.pass(entry_->read(buffer, size), buffer);
  }

 private:
  const ZipReader& zip_;
  size_t index_;
  HashedOutput output_;
  std::optional<ZipEntryReader> entry_;
};

// A file rebuilt from its base file (held in memory, checked first) and the delta's patch.
class PatchContent : public ZipEntryContent {
 public:
  PatchContent(const DeltaFile& file, std::string basePath, const ZipReader& zip, size_t index,
               Faults& faults)
      : file_(file),
        basePath_(std::move(basePath)),
        zip_(zip),
        index_(index),
        faults_(faults),
        output_(file) {}

  base::Result<void> open() override {
    if (auto loaded = loadBase(); !loaded) return loaded;
    auto entry = zip_.openEntry(index_);
    if (!entry) return std::unexpected(entry.error());
    entry_.emplace(std::move(*entry));
    auto applier = ZstdPatchApplier::start(
        base_, [this](char* buffer, size_t size) { return entry_->read(buffer, size); });
    if (!applier) return std::unexpected(applier.error());
    applier_.emplace(std::move(*applier));
    return {};
  }
  base::Result<size_t> read(char* buffer, size_t size) override {
    auto n = applier_->read(buffer, size);
    if (!n) return base::failWrap(file_.path + ": ", n.error());
    auto passed = output_.pass(n, buffer);
    if (passed && *passed == 0) {
      // Done with this file: its base and window go before the next one is read.
      applier_.reset();
      std::string().swap(base_);
    }
    return passed;
  }

 private:
  base::Result<void> loadBase() {
    auto file = platform::InputFile::open(basePath_);
    const auto size = file ? file->size() : base::Result<uint64_t>(0);
    if (file && size && *size <= kPatchFileMax) {
      base_.resize(size_t(*size));
      if (file->readExactAt(0, base_.data(), base_.size()) &&
          base::hexOfBytes(platform::sha256Digest(base_)) == file_.baseSha256) {
        return {};
      }
    }
    faults_.baseDiffers = file_.basePath;
    return base::fail(file_.basePath);
  }

  const DeltaFile& file_;
  std::string basePath_;
  const ZipReader& zip_;
  size_t index_;
  Faults& faults_;
  HashedOutput output_;
  std::string base_;
  std::optional<ZipEntryReader> entry_;
  std::optional<ZstdPatchApplier> applier_;
};

std::map<std::string, size_t> entryIndexes(const ZipReader& zip) {
  std::map<std::string, size_t> indexes;
  for (size_t i = 0; i < zip.entryCount(); ++i) {
    if (auto entry = zip.entry(i)) indexes.emplace(entry->name, i);
  }
  return indexes;
}

// The entries of the full package, each with where its bytes come from.
base::Result<std::vector<ZipWriteEntry>> plan(const DeltaManifest& delta, const ZipReader& zip,
                                              const std::string& baseFolder, Faults& faults) {
  const auto indexes = entryIndexes(zip);
  std::vector<ZipWriteEntry> entries;
  for (size_t i = 0; i < delta.files.size(); ++i) {
    const DeltaFile& file = delta.files[i];
    ZipWriteEntry entry{
        file.path, file.source == DeltaSource::folder, file.unixMode, file.size, false, nullptr};
    const std::string basePath = base::joinUtf8Path(baseFolder, file.basePath);
    std::optional<size_t> index;
    if (file.source == DeltaSource::whole || file.source == DeltaSource::patch) {
      const auto found = indexes.find(deltaEntryName(i, file.source));
      if (found == indexes.end()) {
        return base::fail(fmt::format("{}: no {}", file.path, deltaEntryName(i, file.source)));
      }
      index = found->second;
    }
    switch (file.source) {
      case DeltaSource::unchanged:
        entry.content = std::make_unique<BaseContent>(file, basePath, faults);
        break;
      case DeltaSource::patch:
        entry.content = std::make_unique<PatchContent>(file, basePath, zip, *index, faults);
        break;
      case DeltaSource::whole:
        entry.content = std::make_unique<WholeContent>(file, zip, *index);
        break;
      case DeltaSource::folder:
        break;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

uint64_t totalSize(const DeltaManifest& delta) {
  uint64_t total = 0;
  for (const DeltaFile& file : delta.files) total += file.size;
  return total;
}

struct Counts {
  size_t unchanged = 0, patched = 0, whole = 0;
};

Counts countSources(const DeltaManifest& delta) {
  Counts counts;
  for (const DeltaFile& file : delta.files) {
    counts.unchanged += file.source == DeltaSource::unchanged;
    counts.patched += file.source == DeltaSource::patch;
    counts.whole += file.source == DeltaSource::whole;
  }
  return counts;
}

base::Result<VerifiedPackage> rebuild(const VerifiedPackage& deltaPackage,
                                      const DeltaManifest& delta, const DeltaBase& base) {
  const std::string temp = platform::tempDir();
  const auto room = platform::freeSpace(temp);
  if (!room) return damaged(room.error().text());
  if (totalSize(delta) > *room) {
    return damaged(
        fmt::format("{}: {} bytes needed, {} bytes free", temp, totalSize(delta), *room));
  }
  auto zip = ZipReader::open(deltaPackage.zip());
  if (!zip) return damaged(zip.error().text());
  Faults faults;
  auto entries = plan(delta, *zip, base.folder, faults);
  if (!entries) return damaged(entries.error().text());
  auto folder = platform::makePrivateDirectory(temp, privateCopyPrefix());
  if (!folder) return damaged(folder.error().text());
  // Owns the folder from here on: a failure below removes what was written.
  auto rebuilt = VerifiedPackage::inPrivateFolder(*folder + '/' + kRebuiltName, *folder,
                                                  deltaPackage.checked());
  if (auto written = writeZip(rebuilt.path(), std::move(*entries)); !written) {
    if (faults.baseDiffers) return baseDiffers(*faults.baseDiffers);
    return damaged(written.error().text());
  }
  if (auto opened = rebuilt.open(); !opened) return damaged(opened.error().text());
  return rebuilt;
}

}  // namespace

base::Result<VerifiedPackage> resolveDeltaPackage(
    VerifiedPackage package, const std::function<base::Result<DeltaBase>()>& findBase,
    updateLogger& log) {
  const auto text = readManifestText(package.zip(), kDeltaManifestMaxBytes);
  if (!text) return package;
  auto delta = decodeDeltaManifest(*text);
  if (!delta) return damaged("update-manifest.json: " + delta.error().text());
  if (!*delta) return package;
  const auto base = findBase();
  if (!base) return std::unexpected(base.error());
  if (base->version != (*delta)->from) return wrongBase(base->version, (*delta)->from);
  auto rebuilt = rebuild(package, **delta, *base);
  if (!rebuilt) return rebuilt;
  const Counts counts = countSources(**delta);
  log.Logf(
      "增量更新包已还原为完整更新包 / Delta package rebuilt into the full package: {} -> {}, {} "
      "unchanged, {} patched, {} whole",
      (*delta)->from, rebuilt->path(), counts.unchanged, counts.patched, counts.whole);
  return rebuilt;
}

}  // namespace updater

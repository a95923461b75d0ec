#include "updater/package/extract.h"

#include <filesystem>
#include <system_error>

#include "base/utf8_path.h"
#include "platform/disk_flush.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "updater/package/entry_names.h"
#include "updater/package/paths.h"
#include "updater/package/stored_names.h"
#include "updater/package/zip_reader.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kDefaultFileMode = 0644;
constexpr size_t kCopyBufferSize = 256 * 1024;

base::Result<void> makeFolders(const std::string& path) {
  if (path.empty()) return {};  // a file right in a relative destination "."
  return platform::makeDirectories(path, 0777);
}

base::Result<void> copyContent(ZipEntryReader& entry, platform::OutputFile& file,
                               std::vector<char>& buffer) {
  for (;;) {
    auto n = entry.read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto written = file.write({buffer.data(), *n}); !written) return written;
  }
}

// One attempt writes the whole file from the start, so a retry after a sharing conflict never
// leaves a mix of two attempts.
base::Result<void> copyZipFile(const ZipReader& zip, size_t index, const ZipEntryInfo& info,
                               const std::string& target, std::vector<char>& buffer,
                               const RetryPolicy& policy) {
  const unsigned mode = info.permissions != 0 ? info.permissions : kDefaultFileMode;
  return retryFileOperation(
      [&]() -> base::Result<void> {
        auto entry = zip.openEntry(index);
        if (!entry) return std::unexpected(entry.error());
        auto file = platform::OutputFile::create(target, mode);
        if (!file) return std::unexpected(file.error());
        base::Result<void> outcome = copyContent(*entry, *file, buffer);
        auto closed = file->close();
        if (outcome && !closed) outcome = closed;
        if (!outcome) {
          // The old content is gone already; a half-written or damaged file must not pass for it.
          (void)platform::removePath(target);
          return outcome;
        }
        return platform::setFileMode(target, mode);
      },
      policy);
}

base::Result<void> illegalPath(const std::string& rawName) {
  return base::fail("非法的 zip 路径: " + rawName);
}

// What the write loop leaves to flush: the files in the order written, and every folder whose
// entries changed (the destination's parent included, for a destination made new).
struct Written {
  std::vector<std::string> files;
  std::set<std::string> folders;
};

// Notes the folders from folder up to the destination and the destination's parent.
void noteFolderChain(Written& written, const std::string& folder, const std::string& destination) {
  const fs::path top = base::utf8ToPath(destination);
  for (fs::path dir = base::utf8ToPath(folder); !dir.empty() && dir != top;
       dir = dir.parent_path()) {
    // Once a folder is noted, its parents are too.
    if (!written.folders.insert(base::pathToUtf8(dir)).second) return;
  }
  if (written.folders.insert(destination).second) {
    written.folders.insert(
        base::pathToUtf8((base::utf8ToPath(destination) / "..").lexically_normal()));
  }
}

// Files are flushed together once all are written, far faster than one by one; a file counts
// as written only once it is on stable storage. A file that cannot be flushed is removed.
int flushWritten(const Written& written, base::Result<void>& status) {
  const platform::FlushOutcome files = platform::flushPaths(written.files);
  if (!files.status) {
    (void)platform::removePath(written.files[files.flushedPrefix]);
    if (status) status = files.status;
    return int(files.flushedPrefix);
  }
  const std::vector<std::string> folders(written.folders.begin(), written.folders.end());
  if (auto flushed = platform::flushPaths(folders).status; !flushed && status) status = flushed;
  return int(files.flushedPrefix);
}

}  // namespace

std::set<std::string> normalizePreserve(const std::vector<std::string>& preserve) {
  std::set<std::string> members;
  for (const std::string& entry : preserve) {
    const std::string path = resolveRulePath(entry);
    if (path.empty()) continue;
    const std::string key = entryNameKey(path);
    members.insert(key);
    members.insert(key + "/");
  }
  return members;
}

bool isPreserved(std::string_view entryName, const std::set<std::string>& preserveSet) {
  const auto resolved = resolveEntryName(entryName);
  if (!resolved || resolved->empty()) return false;
  const std::string key = entryNameKey(*resolved);
  if (preserveSet.contains(key)) return true;
  for (const std::string& member : preserveSet) {
    if (member.ends_with('/') && key.starts_with(member)) return true;
  }
  return false;
}

namespace {

// Writes every entry that is not preserved; stops at the first failure.
base::Result<void> writeEntries(const ZipReader& zip, const std::string& destination,
                                const std::set<std::string>& preserveSet,
                                const ExtractOptions& options, Written& written) {
  std::set<std::string> targets;  // name keys, to refuse a second entry for one file
  StoredNames storedNames(destination);
  std::vector<char> buffer(kCopyBufferSize);
  for (size_t index = 0; index < zip.entryCount(); ++index) {
    auto info = zip.entry(index);
    if (!info) return std::unexpected(info.error());
    // Every rule sees the name the file system will write, whatever way the package spells it:
    // resolved, and what exists of it under its own names rather than short aliases.
    const auto resolved = resolveEntryName(info->name);
    if (!resolved) return illegalPath(info->name);
    if (resolved->empty() && info->isDirectory) continue;
    const std::string name = storedNames.of(*resolved);
    if (isPreserved(name, preserveSet) || (options.keepOut && options.keepOut(name))) continue;

    const std::string target = cleanPath(base::joinUtf8Path(destination, name));
    // A file entry naming the destination itself ("a/..") would replace the whole folder.
    const bool isDestination = !info->isDirectory && target == destination;
    if (base::utf8ToPath(name).has_root_name() || !isSubPath(destination, target) ||
        isDestination) {
      return illegalPath(info->name);
    }
    if (info->isDirectory) {
      if (auto made = makeFolders(target); !made) return made;
      noteFolderChain(written, target, destination);
      continue;
    }
    // Two entries for one file would make the result depend on which one a reader picks.
    if (!targets.insert(entryNameKey(name)).second)
      return base::fail("zip 内存在重复文件: " + info->name);
    const std::string folder = base::pathToUtf8(base::utf8ToPath(target).parent_path());
    if (auto made = makeFolders(folder); !made) return made;
    noteFolderChain(written, folder, destination);
    if (options.beforeFile) {
      if (auto allowed = options.beforeFile(target); !allowed) return allowed;
    }
    if (auto copied = copyZipFile(zip, index, *info, target, buffer, options.retry); !copied) {
      return copied;
    }
    written.files.push_back(target);
  }
  return {};
}

}  // namespace

ExtractOutcome ExtractZip(const ZipFile& package, const std::string& destination,
                          const std::vector<std::string>& preserve, const ExtractOptions& options) {
  ExtractOutcome outcome;
  auto zip = ZipReader::open(package);
  if (!zip) {
    outcome.status = base::failWrap("打开 zip 失败: ", zip.error());
    return outcome;
  }
  const std::string cleanDestination = cleanPath(destination);
  Written written;
  outcome.status =
      writeEntries(*zip, cleanDestination, normalizePreserve(preserve), options, written);
  // Files written before a failure stay, so they are flushed as well.
  outcome.filesWritten = flushWritten(written, outcome.status);
  return outcome;
}

}  // namespace updater

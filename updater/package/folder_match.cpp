/*
 * Compares a folder with a package without unpacking it. packageFiles lists what extraction would
 * write, keyed the way the file system tells names apart; the walk over the folder then looks up
 * each file, compares its bytes through sameContent and marks it seen. Whatever is still unmarked
 * after the walk is missing from the folder. The first difference or read error ends the
 * comparison.
 */
#include "updater/package/folder_match.h"

#include <filesystem>
#include <map>
#include <vector>

#include "base/utf8_path.h"
#include "platform/file_io.h"
#include "updater/package/entry_names.h"
#include "updater/package/extract.h"
#include "updater/package/zip_reader.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunkSize = 256 * 1024;

struct PackageFile {
  size_t index;
  std::string name;
  // Set once the folder's copy has proved equal; entries left false are reported as missing.
  bool seen = false;
};

// The files an extraction would write, by name key.
base::Result<std::map<std::string, PackageFile>> packageFiles(
    const ZipReader& zip, const std::vector<std::string>& preserve) {
  const auto preserveSet = normalizePreserve(preserve);
  std::map<std::string, PackageFile> files;
  for (size_t index = 0; index < zip.entryCount(); ++index) {
    auto info = zip.entry(index);
    if (!info) return std::unexpected(info.error());
    const auto name = resolveEntryName(info->name);
    // One name that does not resolve fails the whole comparison, even if it belongs to a directory
    // entry.
    if (!name) return base::fail("非法的 zip 路径: " + info->name);
    // Preserved names are left out of the map, so a preserved file that does lie in the folder is
    // reported as not in the package.
    if (info->isDirectory || name->empty() || isPreserved(*name, preserveSet)) continue;
    files.emplace(entryNameKey(*name), PackageFile{index, *name});
  }
  return files;
}

base::Result<bool> sameContent(const ZipReader& zip, size_t index, const std::string& path) {
  auto entry = zip.openEntry(index);
  if (!entry) return std::unexpected(entry.error());
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  const auto size = file->size();
  if (!size) return std::unexpected(size.error());
  std::vector<char> expected(kChunkSize);
  std::vector<char> actual(kChunkSize);
  uint64_t offset = 0;
  for (;;) {
    auto n = entry->read(expected.data(), expected.size());
    if (!n) return std::unexpected(n.error());
    // The entry has ended, so the file must end here too: after 300 equal bytes, a 400-byte file
    // gives 300 == 400, false.
    if (*n == 0) return offset == *size;
    // Checked before reading, so that a file shorter than the entry counts as different content
    // and not as a read error.
    if (offset + *n > *size) return false;
    if (auto read = file->readExactAt(offset, actual.data(), *n); !read) {
      return std::unexpected(read.error());
    }
    // A read may fill only part of the buffer, so just the n bytes received are compared.
    if (!std::equal(expected.begin(), expected.begin() + std::ptrdiff_t(*n), actual.begin())) {
      return false;
    }
    offset += *n;
  }
}

base::Result<void> differs(const std::string& chinese, const std::string& english,
                           const std::string& name) {
  return base::fail(chinese + " / " + english + ": " + name);
}

}  // namespace

base::Result<void> folderMatchesPackage(const ZipFile& package, const std::string& folder,
                                        const std::vector<std::string>& preserve) {
  auto zip = ZipReader::open(package);
  if (!zip) return base::failWrap("打开 zip 失败: ", zip.error());
  auto files = packageFiles(*zip, preserve);
  if (!files) return std::unexpected(files.error());
  std::error_code ec;
  const fs::path top = base::utf8ToPath(folder);
  // Errors go to ec and end the loop, so ec has to be checked after it; otherwise a walk cut short
  // would be judged on the files seen so far.
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = base::pathToGenericUtf8(it->path().lexically_relative(top));
    // The link itself is examined, not its target, so a symbolic link never passes as the file or
    // folder it points to.
    const auto status = it->symlink_status(ec);
    if (ec) break;
    const auto found = files->find(entryNameKey(name));
    // Folders are not compared, so extra or empty ones pass; only a folder standing where the
    // package has a file is a difference.
    if (fs::is_directory(status)) {
      if (found != files->end()) return differs("不是普通文件", "not a regular file", name);
      continue;
    }
    if (found == files->end()) return differs("更新包中没有此文件", "not in the package", name);
    if (!fs::is_regular_file(status)) return differs("不是普通文件", "not a regular file", name);
    const auto same = sameContent(*zip, found->second.index, base::pathToUtf8(it->path()));
    if (!same) return std::unexpected(same.error());
    if (!*same) return differs("内容与更新包不同", "content differs from the package", name);
    found->second.seen = true;
  }
  if (ec) return std::unexpected(base::pathError("read", folder, ec.value()));
  for (const auto& [key, file] : *files) {
    if (!file.seen) return differs("缺少文件", "missing", file.name);
  }
  return {};
}

}  // namespace updater

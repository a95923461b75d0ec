/*
 * Searches the package's entries for the executable that unpacking would write, applying the same
 * exclusions as the unpacking.
 */
#include "updater/inplace/package_program.h"

#include <fmt/format.h>

#include "updater/inplace/backup.h"
#include "updater/package/entry_names.h"
#include "updater/package/extract.h"

namespace updater::inplace {

base::Result<void> checkPackageProgram(const ZipFile& zip, const std::string& exe,
                                       const std::vector<std::string>& preserve) {
  auto reader = ZipReader::open(zip);
  if (!reader) return base::failWrap("打开 zip 失败: ", reader.error());
  // Both names are compared as keys, so spellings that share a key match.
  const std::string wanted = entryNameKey(exe);
  const auto preserveSet = normalizePreserve(preserve);
  for (size_t i = 0; i < reader->entryCount(); ++i) {
    const auto entry = reader->entry(i);
    if (!entry || entry->isDirectory) continue;
    const auto name = resolveEntryName(entry->name);
    if (!name || entryNameKey(*name) != wanted) continue;
    // An excluded match does not end the search, since a later entry may still qualify.
    if (!isPreserved(*name, preserveSet) && !isUpdaterOwnEntry(*name)) return {};
  }
  return base::fail(
      fmt::format("更新包缺少程序文件: {} / Package does not hold its executable: {}", exe, exe));
}

}  // namespace updater::inplace

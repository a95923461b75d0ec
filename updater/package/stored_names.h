#pragma once

#include <map>
#include <string>

namespace updater {

// Resolved entry names as the file system will write them below one folder: each part that is
// another name of an existing item (a short 8.3 name on Windows) becomes that item's own name,
// so that rules about names see the item the write reaches. Each folder is listed once per run.
// Within a run items are only added, and an added item is never a protected one (those exist
// before the run and are never written), so a folder's names at its first listing are all a
// rule needs.
class StoredNames {
 public:
  explicit StoredNames(std::string root) : root_(std::move(root)) {}

  // The stored form of a resolved name (parts separated by "/").
  std::string of(const std::string& resolvedName);

 private:
  const std::map<std::string, std::string>& aliasesIn(const std::string& folder);

  std::string root_;
  // By folder (stored form, relative to the root): its items' other names, each with the own.
  std::map<std::string, std::map<std::string, std::string>> aliases_;
};

}  // namespace updater

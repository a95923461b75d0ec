/*
 * Rewrites a resolved name part by part, looking each part up in the folder reached so far and
 * keeping every folder's alias list after its first use.
 */
#include "updater/package/stored_names.h"

#include "base/utf8_path.h"
#include "platform/file_names.h"

namespace updater {

const std::map<std::string, std::string>& StoredNames::aliasesIn(const std::string& folder) {
  auto known = aliases_.find(folder);
  if (known == aliases_.end()) {
    // The empty folder name stands for the root itself.
    const std::string path = folder.empty() ? root_ : base::joinUtf8Path(root_, folder);
    known = aliases_.emplace(folder, platform::aliasesIn(path)).first;
  }
  return known->second;
}

std::string StoredNames::of(const std::string& resolvedName) {
  std::string stored;
  size_t start = 0;
  for (;;) {
    const size_t slash = resolvedName.find('/', start);
    std::string part =
        resolvedName.substr(start, slash == std::string::npos ? slash : slash - start);
    const auto& aliases = aliasesIn(stored);
    if (auto own = aliases.find(platform::fileNameKey(part)); own != aliases.end()) {
      part = own->second;
    }
    // The next lookup uses the stored form: if "PROGRA~1" is an alias of "Program Files",
    // "PROGRA~1/a" looks "a" up in "Program Files".
    stored = stored.empty() ? part : stored + "/" + part;
    if (slash == std::string::npos) return stored;
    start = slash + 1;
  }
}

}  // namespace updater

#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "updater/coordination/retry.h"

namespace updater::inplace {

// Where writes into the installation land, as the file system resolves them: a package entry
// whose own name is not preserved may still reach a preserved item through a link (or another
// name of a folder) on its way.
class PreservedLandings {
 public:
  PreservedLandings(const std::string& installDir, const std::vector<std::string>& preserve);

  // The preserved item that a write to target reaches, as its path relative to the
  // installation ("/"-separated, in the file system's own form); nothing for any other target.
  std::optional<std::string> of(const std::string& target) const;

 private:
  std::optional<std::string> installIdentity_;
  std::set<std::string> preserveSet_;
};

// Puts each preserved item (relative paths) back as the backup holds it, or removes it where
// the backup holds none: what an update wrote there does not outlive its rollback.
base::Result<void> restoreTouchedPreserved(const std::string& backupDir,
                                           const std::string& installDir,
                                           const std::vector<std::string>& items,
                                           const RetryPolicy& retry);

}  // namespace updater::inplace

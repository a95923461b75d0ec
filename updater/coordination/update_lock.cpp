/*
 * Looks for a marker entry in the installation folder; a check that fails reads as not locked.
 */
#include "updater/coordination/update_lock.h"

#include <filesystem>
#include <system_error>

#include "base/utf8_path.h"

namespace updater {

bool IsUpdateLocked(const std::string& installDir) {
  if (installDir.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(base::utf8ToPath(installDir) / ".update-locked", ec);
}

}  // namespace updater

#include "updater/coordination/update_lock.h"

#include <filesystem>
#include <system_error>

namespace updater {

bool IsUpdateLocked(const std::string& installDir) {
  if (installDir.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(installDir) / ".update-locked", ec);
}

}  // namespace updater

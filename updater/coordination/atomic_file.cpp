#include "updater/coordination/atomic_file.h"

#include <cerrno>

#include "platform/files.h"

namespace updater {
namespace {

// A zero byte would silently cut the path short at the system call.
bool hasZeroByte(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

}  // namespace

base::Result<void> WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
  if (hasZeroByte(path)) return std::unexpected(base::systemError(EINVAL));
  return platform::writeFileAtomic(path, bytes, mode, kAtomicWritePrefix);
}

base::Result<void> ReplaceFile(const std::string& source, const std::string& target) {
  if (hasZeroByte(source) || hasZeroByte(target)) {
    return std::unexpected(base::systemError(EINVAL));
  }
  return platform::replaceFile(source, target);
}

}  // namespace updater

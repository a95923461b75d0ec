#include "platform/windows/win_file.h"

#include "platform/windows/win_text.h"

namespace platform::win {

base::Result<HANDLE> openHandle(const std::string& path, DWORD access, DWORD disposition,
                                DWORD flags) {
  const auto widePath = wide(path);
  if (!widePath) return base::failWrap("open " + path + ": ", widePath.error());
  HANDLE h = ::CreateFileW(widePath->c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastPathError("open", path);
  return h;
}

base::Result<void> writeAllTo(HANDLE h, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const DWORD chunk = DWORD(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) {
      return lastPathError("write", path);
    }
    bytes.remove_prefix(written);
  }
  return {};
}

base::Result<void> flushHandle(HANDLE h, const std::string& path) {
  if (!::FlushFileBuffers(h)) return lastPathError("sync", path);
  return {};
}

base::Result<void> applyMode(const std::string& path, unsigned mode) {
  const auto widePath = wide(path);
  if (!widePath) return base::failWrap("chmod " + path + ": ", widePath.error());
  const DWORD attributes = ::GetFileAttributesW(widePath->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastPathError("chmod", path);
  DWORD wanted = (mode & 0200) ? attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)
                               : attributes | FILE_ATTRIBUTE_READONLY;
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (wanted != attributes && !::SetFileAttributesW(widePath->c_str(), wanted)) {
    return lastPathError("chmod", path);
  }
  return {};
}

}  // namespace platform::win

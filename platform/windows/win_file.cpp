/*
 * Opens, writes and flushes files by UTF-8 path, and maps a Unix mode to the read-only attribute.
 * The functions that take a path convert it to UTF-16 first and name it in their errors. flushPath
 * reads the attributes and picks one of three routes, for a folder, a read-only file or a plain
 * file, because each needs a different way to get a handle that can be flushed.
 */
#include "platform/windows/win_file.h"

#include "platform/windows/win_text.h"

namespace platform::win {

base::Result<HANDLE> openHandle(const std::string& path, DWORD access, DWORD disposition,
                                DWORD flags) {
  const auto widePath = wide(path);
  if (!widePath) return base::failWrap("open " + path + ": ", widePath.error());
  // The caller owns the raw handle and must close it. Without security attributes it is not
  // inheritable, so child processes do not receive it.
  HANDLE h = ::CreateFileW(widePath->c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastPathError("open", path);
  return h;
}

base::Result<void> writeAllTo(HANDLE h, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so large input goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three writes. The loop advances by what was really written, so a short write
    // is continued. After an error the earlier pieces stay in the file.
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

namespace {

// Flushing needs a handle that may write, which a read-only file refuses to everyone: the
// attribute is lifted for the flush and put back.
base::Result<void> flushReadOnlyFile(const std::wstring& widePath, DWORD attributes,
                                     const std::string& path) {
  if (!::SetFileAttributesW(widePath.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) {
    return lastPathError("sync", path);
  }
  auto h = openHandle(path, GENERIC_WRITE, OPEN_EXISTING);
  base::Result<void> result = h ? flushHandle(*h, path) : std::unexpected(h.error());
  if (h) ::CloseHandle(*h);
  // The attributes are put back even when the open or flush failed. That earlier error is the one
  // returned; a failure to restore is reported only after a good flush.
  if (!::SetFileAttributesW(widePath.c_str(), attributes) && result) {
    return lastPathError("sync", path);
  }
  return result;
}

base::Result<void> flushFolder(const std::string& path) {
  auto h =
      openHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) {
    // Folders that may not be opened for writing are kept by the file system's own journal.
    if (h.error().hasCode(ERROR_ACCESS_DENIED)) return {};
    return std::unexpected(h.error());
  }
  UniqueHandle folder(*h);
  if (!::FlushFileBuffers(folder.get())) {
    // Saved at once, since later system calls may overwrite it.
    const DWORD code = ::GetLastError();
    if (code == ERROR_INVALID_FUNCTION || code == ERROR_INVALID_PARAMETER ||
        code == ERROR_NOT_SUPPORTED || code == ERROR_ACCESS_DENIED) {
      return {};
    }
    return std::unexpected(pathError("sync", path, code));
  }
  return {};
}

}  // namespace

base::Result<void> flushPath(const std::string& path) {
  const auto widePath = wide(path);
  if (!widePath) return base::failWrap("sync " + path + ": ", widePath.error());
  const DWORD attributes = ::GetFileAttributesW(widePath->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastPathError("open", path);
  // Tested before the read-only bit because a folder can carry that bit too, and flushReadOnlyFile
  // opens without the flag that folders need.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return flushFolder(path);
  if (attributes & FILE_ATTRIBUTE_READONLY) return flushReadOnlyFile(*widePath, attributes, path);
  auto h = openHandle(path, GENERIC_WRITE, OPEN_EXISTING);
  if (!h) return std::unexpected(h.error());
  UniqueHandle file(*h);
  return flushHandle(file.get(), path);
}

base::Result<void> applyMode(const std::string& path, unsigned mode) {
  const auto widePath = wide(path);
  if (!widePath) return base::failWrap("chmod " + path + ": ", widePath.error());
  const DWORD attributes = ::GetFileAttributesW(widePath->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastPathError("chmod", path);
  // Only the owner's write bit counts: 0644 clears the attribute, 0444 sets it.
  DWORD wanted = (mode & 0200) ? attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)
                               : attributes | FILE_ATTRIBUTE_READONLY;
  // Clearing the bit on a file that had no other attribute leaves 0; "no attributes" is spelled
  // FILE_ATTRIBUTE_NORMAL.
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (wanted != attributes && !::SetFileAttributesW(widePath->c_str(), wanted)) {
    return lastPathError("chmod", path);
  }
  return {};
}

}  // namespace platform::win

/*
 * Reads whole files, replaces them in one step, makes folder chains and flushes paths to disk.
 * writeFileAtomic fills a temporary file beside the target and then renames it over the target
 * through replaceFile, so the target's name does not lead to half-written content. In its chain of
 * steps the first error is the one returned. makeDirectories builds a path from its root downwards
 * and then looks at the result to tell a folder from a file.
 */
#include "platform/files.h"

#include <windows.h>

#include <random>

#include "platform/windows/win_file.h"
#include "platform/windows/win_text.h"

namespace platform {
namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  // A root keeps its separator: "C:\a.txt" gives "C:\", while "C:\x\a.txt" gives "C:\x".
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// Creates a fresh file named prefix + random number in dir; returns its handle and path.
base::Result<std::pair<win::UniqueHandle, std::string>> createTemp(const std::string& dir,
                                                                   const std::string& prefix) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = dir + "\\" + prefix + std::to_string(rng() % 10000000000ULL);
    auto h = win::openHandle(path, GENERIC_WRITE, CREATE_NEW);
    if (h) return std::pair{win::UniqueHandle(*h), path};
    if (!h.error().hasCode(ERROR_FILE_EXISTS)) return std::unexpected(h.error());
  }
  return base::fail("could not create a temporary file in " + dir);
}

void deleteQuietly(const std::string& path) {
  if (auto widePath = win::wide(path)) ::DeleteFileW(widePath->c_str());
}

}  // namespace

base::Result<std::string> readFile(const std::string& path) {
  auto opened = win::openHandle(path, GENERIC_READ, OPEN_EXISTING);
  if (!opened) return std::unexpected(opened.error());
  win::UniqueHandle h(*opened);
  std::string out;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr)) {
      return win::lastPathError("read", path);
    }
    if (n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

base::Result<void> syncDirectory(const std::string& dir) {
  return win::flushPath(dir);
}

base::Result<void> syncFile(const std::string& path) {
  return win::flushPath(path);
}

base::Result<void> replaceFile(const std::string& source, const std::string& target) {
  const auto from = win::wide(source);
  const auto to = win::wide(target);
  if (!from || !to) {
    return base::failWrap("rename " + source + " " + target + ": ", (!from ? from : to).error());
  }
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than turning into a copy,
  // and write-through waits until the move is on disk.
  if (!::MoveFileExW(from->c_str(), to->c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return win::lastPathError("rename " + source, target);
  }
  return {};
}

base::Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode,
                                   const std::string& tempPrefix) {
  // The same folder means the same volume, which the final rename needs.
  auto temp = createTemp(folderOf(path), tempPrefix);
  if (!temp) return std::unexpected(temp.error());
  auto& [handle, tempPath] = *temp;
  base::Result<void> result = win::writeAllTo(handle.get(), bytes, tempPath);
  // Flushed before the rename, or a power loss could leave the new name on content not yet on
  // disk.
  if (result) result = win::flushHandle(handle.get(), tempPath);
  // CloseHandle stands first so that it runs after a failure too; release keeps the UniqueHandle
  // from closing it again, and an earlier error is not overwritten.
  if (!::CloseHandle(handle.release()) && result) result = win::lastPathError("close", tempPath);
  if (result) result = win::applyMode(tempPath, mode);
  if (result) result = replaceFile(tempPath, path);
  // DeleteFileW refuses read-only files, so a mode such as 0444 must be undone before the
  // temporary file can go.
  if (!result) {
    (void)win::applyMode(tempPath, 0600);
    deleteQuietly(tempPath);
  }
  return result;
}

}  // namespace platform

namespace platform {

namespace {

// Fine for a folder, ERROR_DIRECTORY for anything else found there.
base::Result<void> folderOrError(const std::string& dir, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected(win::pathError("mkdir", dir, ERROR_DIRECTORY));
  }
  return {};
}

}  // namespace

base::Result<void> makeDirectories(const std::string& dir, unsigned) {
  const auto wideDir = win::wide(dir);
  if (!wideDir) return base::failWrap("mkdir " + dir + ": ", wideDir.error());
  // Most calls find the folder there already (a file copied into a made folder): one look.
  const DWORD existing = ::GetFileAttributesW(wideDir->c_str());
  if (existing != INVALID_FILE_ATTRIBUTES) return folderOrError(dir, existing);
  // Skip the root part ("C:\", "\\server\share\") which cannot be created.
  size_t start = 0;
  if (dir.size() >= 2 && dir[1] == ':') start = 2;
  if (dir.starts_with("\\\\") || dir.starts_with("//")) {
    // For "\\srv\share\x" start becomes 11, the separator after the share; if nothing follows the
    // share, no folder is created.
    start = dir.find_first_of("\\/", dir.find_first_of("\\/", 2) + 1);
    if (start == std::string::npos) start = dir.size();
  }
  for (size_t i = start; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/' && dir[i] != '\\') continue;
    // Skips the root and the empty parts from doubled or trailing separators. "C:\a\b" thus
    // creates "C:\a" and then "C:\a\b".
    if (i == start || dir[i - 1] == '/' || dir[i - 1] == '\\') continue;
    const std::string partial = dir.substr(0, i);
    const auto widePartial = win::wide(partial);
    if (!widePartial) return base::failWrap("mkdir " + partial + ": ", widePartial.error());
    // A name already there is accepted, since another process may have just made the folder; the
    // final look below rejects a file at the full path.
    if (!::CreateDirectoryW(widePartial->c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return win::lastPathError("mkdir", partial);
    }
  }
  const DWORD made = ::GetFileAttributesW(wideDir->c_str());
  if (made == INVALID_FILE_ATTRIBUTES) return win::lastPathError("stat", dir);
  return folderOrError(dir, made);
}

base::Result<bool> pathExists(const std::string& path) {
  const auto widePath = win::wide(path);
  if (!widePath) return base::failWrap("stat " + path + ": ", widePath.error());
  if (::GetFileAttributesW(widePath->c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // Both codes mean absence: the name itself or a folder on the way is missing. Other failures
  // stay errors, as they do not prove absence.
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
  return std::unexpected(win::pathError("stat", path, code));
}

base::Result<void> createFileExclusive(const std::string& path, std::string_view bytes,
                                       unsigned mode) {
  auto opened = win::openHandle(path, GENERIC_WRITE, CREATE_NEW);
  if (!opened) return std::unexpected(opened.error());
  win::UniqueHandle h(*opened);
  base::Result<void> result = win::writeAllTo(h.get(), bytes, path);
  if (result) result = win::flushHandle(h.get(), path);
  if (!::CloseHandle(h.release()) && result) result = win::lastPathError("close", path);
  if (result) result = win::applyMode(path, mode);
  return result;
}

}  // namespace platform

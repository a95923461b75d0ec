#include "platform/fs_ops.h"

#include <windows.h>

#include <sddl.h>

#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "base/utf8_path.h"
#include "platform/windows/win_file.h"
#include "platform/windows/win_text.h"

namespace platform {

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // Without this both destructors would close the same handle.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  (void)close();
}

base::Result<void> File::writeAll(std::string_view bytes) {
  return win::writeAllTo(win::intToHandle(fd_), bytes, path_);
}

base::Result<size_t> File::read(char* buffer, size_t size) {
  DWORD n = 0;
  // A larger request is cut to 1 GiB, so a short count does not mean the end; zero does, for a
  // non-empty buffer.
  const DWORD chunk = DWORD(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(win::intToHandle(fd_), buffer, chunk, &n, nullptr)) {
    // A pipe whose writer has closed it reports a broken pipe, which counts as the end of data.
    if (::GetLastError() == ERROR_HANDLE_EOF || ::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return win::lastPathError("read", path_);
  }
  return size_t(n);
}

base::Result<void> File::writeRestOf(File& source) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const auto n = source.read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto written = writeAll(std::string_view(buffer.data(), *n)); !written) return written;
  }
}

base::Result<void> File::sync() {
  return win::flushHandle(win::intToHandle(fd_), path_);
}

base::Result<void> File::truncateTo(uint64_t size) {
  const HANDLE h = win::intToHandle(fd_);
  LARGE_INTEGER at{};
  at.QuadPart = LONGLONG(size);
  if (!::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    return win::lastPathError("truncate", path_);
  }
  return {};
}

base::Result<void> File::replaceContent(std::string_view bytes) {
  const HANDLE h = win::intToHandle(fd_);
  LARGE_INTEGER start{};
  // SetEndOfFile cuts at the file pointer, so the pointer goes to 0 first. Writing then starts
  // there, and 10 new bytes over 100 old ones leave no tail.
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    return win::lastPathError("truncate", path_);
  }
  return writeAll(bytes);
}

base::Result<void> File::removeAndClose() {
  // The name cannot go while we hold it; another opening that wins the lock in between keeps the
  // file, since it shares no deletion.
  const bool wasOpen = isOpen();
  (void)close();
  // A File that was already closed has no claim on the name, which may belong to a newer file by
  // now.
  if (!wasOpen) return {};
  return removePath(path_);
}

base::Result<void> File::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  if (!::CloseHandle(win::intToHandle(fd))) return win::lastPathError("close", path_);
  return {};
}

base::Result<File> openFile(const std::string& path, OpenMode how, unsigned mode) {
  // Write access and create-if-missing are the starting point; a case changes only what differs.
  // append keeps OPEN_ALWAYS, while createExclusive and truncate keep GENERIC_WRITE.
  DWORD access = GENERIC_WRITE;
  DWORD disposition = OPEN_ALWAYS;
  switch (how) {
    case OpenMode::read:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      break;
    case OpenMode::createExclusive:
      disposition = CREATE_NEW;
      break;
    case OpenMode::append:
      // Append-only access makes every write land at the end, as O_APPEND does.
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      break;
    case OpenMode::truncate:
      disposition = CREATE_ALWAYS;
      break;
  }
  auto h = win::openHandle(path, access, disposition);
  if (!h) return std::unexpected(h.error());
  File file(win::handleToInt(*h), path);
  if (how != OpenMode::read && !(mode & 0200)) {
    // The handle already grants writing; the attribute keeps later writers out, as on POSIX.
    if (auto moded = win::applyMode(path, mode); !moded) return std::unexpected(moded.error());
  }
  return file;
}

base::Result<File> openLocked(const std::string& path, unsigned mode) {
  const auto widePath = win::wide(path);
  if (!widePath) return base::failWrap("open " + path + ": ", widePath.error());
  // Others may read and write it as any of our files, but not delete it while it is open.
  const HANDLE h = ::CreateFileW(widePath->c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::lastPathError("open", path);
  // From here the File closes the handle if locking fails. Closing also gives up the lock, so the
  // lock lasts as long as the File is open.
  File file(win::handleToInt(h), path);
  // One byte far past any content is locked, so reading and writing the content stay free.
  OVERLAPPED at{};
  at.OffsetHigh = 0x7fffffff;
  // The byte lies at 0x7fffffff00000000, and locking it does not grow the file. The call does not
  // wait: if the lock is taken it fails with ERROR_LOCK_VIOLATION, which isLockHeld recognises.
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return win::lastPathError("lock", path);
  }
  (void)mode;  // only the read-only attribute could carry it, and a lock file stays writable
  return file;
}

bool isLockHeld(const base::Error& error) {
  // LockFileEx reports the first code; CreateFileW reports the second when another opening's
  // sharing rules conflict.
  return error.hasCode(ERROR_LOCK_VIOLATION) || error.hasCode(ERROR_SHARING_VIOLATION);
}

namespace {

// A new folder prefix + random number in parent, with the given security (nullptr: inherited).
base::Result<std::string> createUniqueIn(const std::string& parent, const std::string& prefix,
                                         SECURITY_ATTRIBUTES* security) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // Avoids a doubled separator: "C:\" and "C:\tmp" lead to "C:\name" and "C:\tmp\name".
  const bool endsInSeparator = !parent.empty() && (parent.back() == '\\' || parent.back() == '/');
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string path =
        parent + (endsInSeparator ? "" : "\\") + prefix + std::to_string(rng() % 1000000000ULL);
    const auto widePath = win::wide(path);
    if (!widePath) return base::failWrap("mkdir " + path + ": ", widePath.error());
    if (::CreateDirectoryW(widePath->c_str(), security)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return win::lastPathError("mkdir", path);
  }
  return base::fail("mkdir " + parent + "\\" + prefix + "*: too many attempts");
}

}  // namespace

base::Result<std::string> makeUniqueDirectory(const std::string& parent,
                                              const std::string& prefix) {
  return createUniqueIn(parent, prefix, nullptr);
}

namespace {

// "D:P(A;OICI;FA;;;<this user>)": full access for this user alone, inherited by what is made
// inside, and nothing taken from the parent.
std::optional<std::wstring> ownerOnlyAccessList() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  // The first query has no buffer and fails, but stores the size needed; if size stays 0, the
  // second is not made.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  const bool known = size && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  LPWSTR sid = nullptr;
  if (!known ||
      !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    return std::nullopt;
  }
  // The SID text is copied into the list before LocalFree releases it. For S-1-5-18 the list is
  // "D:P(A;OICI;FA;;;S-1-5-18)".
  std::wstring list = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
  ::LocalFree(sid);
  return list;
}

}  // namespace

base::Result<std::string> makePrivateDirectory(const std::string& parent,
                                               const std::string& prefix) {
  const auto list = ownerOnlyAccessList();
  if (!list) return win::lastPathError("mkdir", parent);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          list->c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
    return win::lastPathError("mkdir", parent);
  }
  // The access list is set as the folder is created, so the folder never exists with wider
  // inherited rights. The descriptor is only pointed to and must live until this returns.
  auto made = createUniqueIn(parent, prefix, &attributes);
  ::LocalFree(attributes.lpSecurityDescriptor);
  return made;
}

base::Result<uint64_t> freeSpace(const std::string& path) {
  const auto widePath = win::wide(path);
  if (!widePath) return base::failWrap("free space " + path + ": ", widePath.error());
  // This count is what the user may still use, which a quota can make smaller than the disk's free
  // space.
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(widePath->c_str(), &available, nullptr, nullptr)) {
    return win::lastPathError("free space", path);
  }
  return uint64_t(available.QuadPart);
}

namespace {

void clearReadOnly(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // Attributes are written only if the read-only bit is set, and the others are kept: 0x21 becomes
  // 0x20.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return;
  ::SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
}

}  // namespace

void makeTreeDeletable(const std::string& path) {
  const std::filesystem::path top = base::utf8ToPath(path);
  clearReadOnly(top);
  std::error_code ec;
  // The walk does not enter directory symlinks. An error, such as a missing path or a plain file
  // at the top, ends it quietly.
  for (std::filesystem::recursive_directory_iterator it(top, ec), end; !ec && it != end;
       it.increment(ec)) {
    clearReadOnly(it->path());
  }
}

base::Result<void> removePath(const std::string& path) {
  const auto widePath = win::wide(path);
  if (!widePath) return base::failWrap("remove " + path + ": ", widePath.error());
  const DWORD attributes = ::GetFileAttributesW(widePath->c_str());
  const bool isDir = attributes != INVALID_FILE_ATTRIBUTES &&
                     (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  // RemoveDirectoryW takes only an empty folder. A missing path goes to DeleteFileW, whose error
  // isNotFound recognises.
  const BOOL ok = isDir ? ::RemoveDirectoryW(widePath->c_str()) : ::DeleteFileW(widePath->c_str());
  if (!ok) return win::lastPathError("remove", path);
  return {};
}

base::Result<void> createDirectory(const std::string& path, unsigned) {
  const auto widePath = win::wide(path);
  if (!widePath) return base::failWrap("mkdir " + path + ": ", widePath.error());
  if (!::CreateDirectoryW(widePath->c_str(), nullptr)) return win::lastPathError("mkdir", path);
  return {};
}

base::Result<void> createSymlink(const std::string& target, const std::string& path) {
  std::error_code ec;
  std::filesystem::create_symlink(base::utf8ToPath(target), base::utf8ToPath(path), ec);
  if (ec) return std::unexpected(base::pathError("symlink", path, ec.value()));
  return {};
}

base::Result<void> removeTree(const std::string& path) {
  makeTreeDeletable(path);
  std::error_code ec;
  std::filesystem::remove_all(base::utf8ToPath(path), ec);
  if (ec) return std::unexpected(base::pathError("remove", path, ec.value()));
  return {};
}

base::Result<void> removeOwnedTree(const std::string& path) {
  return removeTree(path);
}

bool isNotFound(const base::Error& error) {
  return error.hasCode(ERROR_FILE_NOT_FOUND) || error.hasCode(ERROR_PATH_NOT_FOUND);
}

base::Result<std::vector<std::string>> listNames(const std::string& dir) {
  const bool endsInSeparator = !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
  const auto pattern = win::wide(dir + (endsInSeparator ? "*" : "\\*"));
  if (!pattern) return base::failWrap("open " + dir + ": ", pattern.error());
  WIN32_FIND_DATAW entry{};
  // Only the names are wanted: the basic level skips the short 8.3 names.
  HANDLE search = ::FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return win::lastPathError("open", dir);
  std::vector<std::string> names;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(win::narrow(name));
  } while (::FindNextFileW(search, &entry));
  // Read before FindClose can change it. The loop ends on failure as well as at the end, and a
  // failure discards the names collected so far.
  const DWORD code = ::GetLastError();
  ::FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return std::unexpected(win::pathError("readdir", dir, code));
  return names;
}

bool isAlreadyExists(const base::Error& error) {
  return error.hasCode(ERROR_FILE_EXISTS) || error.hasCode(ERROR_ALREADY_EXISTS);
}

base::Result<std::chrono::system_clock::time_point> modificationTime(const std::string& path) {
  const auto widePath = win::wide(path);
  if (!widePath) return base::failWrap("stat " + path + ": ", widePath.error());
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(widePath->c_str(), GetFileExInfoStandard, &data)) {
    return win::lastPathError("stat", path);
  }
  // The time comes as two 32-bit halves, counted in units of 100 ns since 1601.
  const int64_t since1601 =
      (int64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  constexpr int64_t kUnixEpochIn1601Ticks = 116'444'736'000'000'000;
  // The epochs lie 11,644,473,600 seconds apart. A stamp 10,000,000 ticks past the constant gives
  // one second after 1970 began; earlier times come out negative.
  const auto since1970 =
      std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>(since1601 - kUnixEpochIn1601Ticks);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since1970));
}

}  // namespace platform

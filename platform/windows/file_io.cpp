/*
 * Reads and writes files through Windows handles kept as integers, and creates uniquely named
 * folders. InputFile works at explicit offsets, so its calls do not depend on a current position,
 * while OutputFile writes in sequence and can be flushed and closed. Both own their handle, with a
 * negative fd_ meaning none, and close it when destroyed. OutputFile::close lets the caller see a
 * failure that the destructor would drop.
 */
#include "platform/file_io.h"

#include <windows.h>

#include <random>

#include "platform/windows/win_file.h"
#include "platform/windows/win_text.h"

namespace platform {

base::Result<InputFile> InputFile::open(const std::string& path) {
  auto h = win::openHandle(path, GENERIC_READ, OPEN_EXISTING);
  if (!h) return std::unexpected(h.error());
  // The object owns the handle from here on, so the failing return below closes it.
  InputFile file(win::handleToInt(*h), path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(*h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(*h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return base::fail("open " + path + ": not a regular file");
  }
  return file;
}

// Fails if the name exists. The handle can also write, which writeAt needs.
base::Result<InputFile> InputFile::createPrivate(const std::string& path) {
  const auto widePath = win::wide(path);
  if (!widePath) return base::failWrap("open " + path + ": ", widePath.error());
  // Others may read it but neither change nor delete it while it is open.
  HANDLE h = ::CreateFileW(widePath->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::lastPathError("open", path);
  return InputFile(win::handleToInt(h), path);
}

base::Result<void> InputFile::writeAt(uint64_t offset, std::string_view bytes) const {
  while (!bytes.empty()) {
    // The offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1. One call
    // takes a 32-bit count, hence chunks of at most 1 GiB.
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD written = 0;
    const DWORD chunk = DWORD(std::min<size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(win::intToHandle(fd_), bytes.data(), chunk, &written, &at)) {
      return win::lastPathError("write", path_);
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  return {};
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::CloseHandle(win::intToHandle(fd_));
}

base::Result<uint64_t> InputFile::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(win::intToHandle(fd_), &size)) return win::lastPathError("stat", path_);
  return uint64_t(size.QuadPart);
}

base::Result<void> InputFile::readExactAt(uint64_t offset, void* buffer, size_t n) const {
  auto* out = static_cast<char*>(buffer);
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    const DWORD chunk = DWORD(std::min<size_t>(n, 1u << 30));
    if (!::ReadFile(win::intToHandle(fd_), out, chunk, &got, &at)) {
      // With an offset given, reading at the end can fail with this code instead of yielding zero
      // bytes; both become the same error.
      if (::GetLastError() != ERROR_HANDLE_EOF) return win::lastPathError("read", path_);
      got = 0;
    }
    if (got == 0) return base::fail("read " + path_ + ": unexpected end of file");
    out += got;
    offset += got;
    n -= got;
  }
  return {};
}

base::Result<OutputFile> OutputFile::create(const std::string& path, unsigned mode) {
  auto h = win::openHandle(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!h) return std::unexpected(h.error());
  OutputFile file(win::handleToInt(*h), path);
  // The write bit is forced on, so 0444 becomes 0644 and the new file is not made read-only here.
  if (auto moded = win::applyMode(path, mode | 0200); !moded) return std::unexpected(moded.error());
  return file;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::CloseHandle(win::intToHandle(fd_));
}

base::Result<void> OutputFile::write(std::string_view bytes) {
  return win::writeAllTo(win::intToHandle(fd_), bytes, path_);
}

base::Result<void> OutputFile::sync() {
  return win::flushHandle(win::intToHandle(fd_), path_);
}

base::Result<void> OutputFile::close() {
  const int fd = fd_;
  // Cleared before closing, so neither a second close nor the destructor touches the handle again,
  // even after a failure.
  fd_ = -1;
  if (fd >= 0 && !::CloseHandle(win::intToHandle(fd))) return win::lastPathError("close", path_);
  return {};
}

base::Result<void> setFileMode(const std::string& path, unsigned mode) {
  return win::applyMode(path, mode);
}

base::Result<std::string> createUniqueDirectory(const std::string& parent,
                                                const std::string& prefix, unsigned) {
  // One generator per thread needs no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string name = prefix + std::to_string(rng() % 10000000000ULL);
    const std::string path = parent + "\\" + name;
    const auto widePath = win::wide(path);
    if (!widePath) return base::failWrap("mkdir " + path + ": ", widePath.error());
    // The result is the bare name, without parent. Only a taken name is worth another try.
    if (::CreateDirectoryW(widePath->c_str(), nullptr)) return name;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return win::lastPathError("mkdir", path);
  }
  return base::fail("mkdir " + parent + "\\" + prefix + "*: too many attempts");
}

}  // namespace platform

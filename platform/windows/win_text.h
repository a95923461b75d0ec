#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

// Helpers shared by the Windows backend only: text at the system boundary and system errors.
namespace platform::win {

// UTF-8 to UTF-16 for a system call; a zero character or malformed UTF-8 is an error.
base::Result<std::wstring> wide(std::string_view text);
// UTF-16 from the system to UTF-8 (unpaired surrogates become U+FFFD).
std::string narrow(std::wstring_view text);

// The system's text for a Windows error code, with the code kept.
base::Error systemError(DWORD code);
// "op path: system text" for a Windows error code.
base::Error pathError(const std::string& op, const std::string& path, DWORD code);
// pathError for the calling thread's last error.
std::unexpected<base::Error> lastPathError(const std::string& op, const std::string& path);

// Windows handles keep their meaning in 32 bits (so 32- and 64-bit processes can share them),
// which lets the portable headers carry them in an int.
inline int handleToInt(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? -1 : int(reinterpret_cast<intptr_t>(h));
}
inline HANDLE intToHandle(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(intptr_t(fd));
}

// A handle closed when dropped.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace platform::win

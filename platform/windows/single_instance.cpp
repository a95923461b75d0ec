#include "platform/single_instance.h"

#include <windows.h>

#include "platform/windows/win_text.h"

namespace platform {

SingleInstanceHandle& SingleInstanceHandle::operator=(SingleInstanceHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void SingleInstanceHandle::close() {
  if (fd_ >= 0) ::CloseHandle(win::intToHandle(fd_));
  fd_ = -1;
}

// A named mutex: the system frees the name when the last handle closes, which includes the
// holder's exit however it happens. The handle is not inheritable.
base::Result<SingleInstanceClaim> claimSingleInstance(const std::string& name) {
  if (name.empty()) return std::unexpected(win::systemError(ERROR_INVALID_NAME));
  const auto wideName = win::wide(name);
  if (!wideName) return std::unexpected(wideName.error());
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, wideName->c_str());
  if (!mutex) return std::unexpected(win::systemError(::GetLastError()));
  SingleInstanceHandle handle(win::handleToInt(mutex));
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    return SingleInstanceClaim{.alreadyExists = true, .handle = {}};
  }
  return SingleInstanceClaim{.alreadyExists = false, .handle = std::move(handle)};
}

}  // namespace platform

#include "platform/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform {

// A Unix socket bound in the abstract namespace stands for a machine-wide named object: only one
// socket can hold a name, and the kernel frees it when its last descriptor closes, which
// includes the holder's exit however it happens.

SingleInstanceHandle& SingleInstanceHandle::operator=(SingleInstanceHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void SingleInstanceHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

base::Result<SingleInstanceClaim> claimSingleInstance(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract names start with a zero byte and take the rest of sun_path.
  if (name.empty() || name.size() > sizeof(address.sun_path) - 1) {
    return std::unexpected(base::systemError(ENAMETOOLONG));
  }
  // A zero character would name a different mutex on Windows; refuse it on both.
  if (name.find('\0') != std::string::npos) return std::unexpected(base::systemError(EINVAL));
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  // Close-on-exec: programs we start must not keep the name alive after we exit.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::systemError(errno));
  SingleInstanceHandle handle(fd);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int err = errno;
    if (err == EADDRINUSE) return SingleInstanceClaim{.alreadyExists = true, .handle = {}};
    return std::unexpected(base::systemError(err));
  }
  return SingleInstanceClaim{.alreadyExists = false, .handle = std::move(handle)};
}

}  // namespace platform

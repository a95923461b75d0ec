#pragma once

#include <string>

#include "base/error.h"

namespace platform {

// An open handle on a machine-wide named object; the name stays taken while it is open. Closed
// by the system when the process exits, however it exits; not inherited by child programs.
class SingleInstanceHandle {
 public:
  SingleInstanceHandle() = default;
  explicit SingleInstanceHandle(int fd) : fd_(fd) {}
  SingleInstanceHandle(SingleInstanceHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SingleInstanceHandle& operator=(SingleInstanceHandle&& other) noexcept;
  SingleInstanceHandle(const SingleInstanceHandle&) = delete;
  SingleInstanceHandle& operator=(const SingleInstanceHandle&) = delete;
  ~SingleInstanceHandle() { close(); }

  bool isOpen() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

struct SingleInstanceClaim {
  bool alreadyExists = false;  // another holder has the name; handle is then closed
  SingleInstanceHandle handle;
};

// Claims the machine-wide name. An error means the object could not be made at all.
base::Result<SingleInstanceClaim> claimSingleInstance(const std::string& name);

}  // namespace platform

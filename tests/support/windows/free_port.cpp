/*
 * Finds a free loopback TCP port by binding to port 0, reading back the system's choice and
 * closing the socket. The port is not reserved afterwards; 0 means Winsock did not start.
 */
#include <winsock2.h>

#include "tests/support/polling.h"

namespace testsupport {

int freePort() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return 0;
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::closesocket(fd);
  return ntohs(addr.sin_port);
}

}  // namespace testsupport

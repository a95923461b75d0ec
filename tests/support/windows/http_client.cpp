// The Windows form of the raw loopback HTTP client: the same bytes over Winsock.
#include "tests/support/http_client.h"
#include "tests/support/http_message.h"

#include <winsock2.h>

#include <cstdlib>

namespace testing_support {
namespace {

bool sendAll(SOCKET fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, so the next round goes on from done.
    const int n = ::send(fd, bytes.data() + done, int(bytes.size() - done), 0);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

std::optional<HttpAnswer> httpRequest(int port, const std::string& method,
                                      const std::string& target, std::optional<std::string> host,
                                      const std::string& body) {
  // Winsock must be started before any socket call. The static does it once, on the first request,
  // and a failure is remembered for later calls.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return std::nullopt;
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd == INVALID_SOCKET) return std::nullopt;
  // Winsock takes this time-out as a DWORD of milliseconds, not a timeval. It limits each recv,
  // not the whole answer.
  const DWORD timeoutMs = 10000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs),
               sizeof timeoutMs);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(fd);
    return std::nullopt;
  }
  const std::string request = requestText(port, method, target, host, body);
  std::string raw;
  if (sendAll(fd, request)) {
    char chunk[65536];
    // The end of the answer is the peer closing the connection. A time-out or an error ends the
    // loop the same way, and whatever arrived by then is still parsed.
    for (;;) {
      const int n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      raw.append(chunk, size_t(n));
    }
  }
  ::closesocket(fd);
  return parseAnswer(raw);
}

}  // namespace testing_support

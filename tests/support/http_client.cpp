/*
 * Makes one HTTP exchange over a new IPv4 loopback connection. requestText builds the bytes,
 * sendAll pushes them out, and whatever arrives until the receiving stops goes to parseAnswer.
 */
#include "tests/support/http_client.h"
#include "tests/support/http_message.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testing_support {
namespace {

// send() may take only part of the bytes, so the loop resumes at done. MSG_NOSIGNAL turns a closed
// peer into a false result instead of SIGPIPE.
bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

std::optional<HttpAnswer> httpRequest(int port, const std::string& method,
                                      const std::string& target, std::optional<std::string> host,
                                      const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Ten seconds limit each recv(), not the whole exchange.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string request = requestText(port, method, target, host, body);
  std::string raw;
  if (sendAll(fd, request)) {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      // A close, an error and a time-out all end the loop, and the bytes received so far are still
      // parsed.
      if (n <= 0) break;
      raw.append(chunk, size_t(n));
    }
  }
  ::close(fd);
  // If sending failed, raw is empty and the result is nullopt.
  return parseAnswer(raw);
}

}  // namespace testing_support

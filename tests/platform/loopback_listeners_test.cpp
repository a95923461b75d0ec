#include "platform/loopback_listeners.h"

// The socket headers before anything that brings windows.h.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"

namespace platform {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) {
  ::closesocket(s);
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) {
  ::close(s);
}
#endif

// A TCP socket of this process bound to an address and a port the system picks; listening
// unless asked otherwise. Closed at scope end.
class TestSocket {
 public:
  TestSocket(const std::string& address, bool listen) {
#ifdef _WIN32
    static const bool started = [] {
      WSADATA data;
      return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return;
#endif
    sockaddr_storage storage{};
    socklen_t length = 0;
    const bool v6 = address.find(':') != std::string::npos;
    if (v6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) != 1) return;
      length = sizeof *in6;
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
      in4->sin_family = AF_INET;
      if (::inet_pton(AF_INET, address.c_str(), &in4->sin_addr) != 1) return;
      length = sizeof *in4;
    }
    socket_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (socket_ == kNoSocket) return;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        (listen && ::listen(socket_, 4) != 0) ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
      return;
    }
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }
  ~TestSocket() {
    if (socket_ != kNoSocket) closeSocket(socket_);
  }
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;

  int port() const {
    return port_;
  }  // 0 when the socket could not be made

 private:
  Socket socket_ = kNoSocket;
  int port_ = 0;
};

#ifdef _WIN32
constexpr bool kOwnersMayBeUnnamed = true;
#else
constexpr bool kOwnersMayBeUnnamed = false;
#endif

TEST(LoopbackListeners, AListenerTakingLoopbackConnectionsIsFoundWithItsOwner) {
  for (const char* address : {"127.0.0.1", "0.0.0.0", "::"}) {
    SCOPED_TRACE(address);
    int port = 0;
    {
      const TestSocket listener(address, true);
      port = listener.port();
      if (port == 0 && std::string(address) == "::") continue;  // no IPv6 here
      ASSERT_NE(port, 0);
      const auto found = loopbackListeners(port);
      ASSERT_TRUE(found) << found.error().text();
      ASSERT_EQ(found->size(), 1u);
      const auto& owners = (*found)[0].owners;
      // Wine 8 names no socket's owner; Linux and Windows itself do.
      if (owners || !kOwnersMayBeUnnamed) {
        ASSERT_TRUE(owners);
        EXPECT_EQ(*owners, std::vector<int>{currentPid()});
      }
    }
    const auto closed = loopbackListeners(port);
    ASSERT_TRUE(closed) << closed.error().text();
    EXPECT_TRUE(closed->empty());
  }
}

TEST(LoopbackListeners, OtherAddressesAndSocketsThatDoNotListenAreLeftOut) {
  const TestSocket bound("127.0.0.1", false);
  ASSERT_NE(bound.port(), 0);
  const auto notListening = loopbackListeners(bound.port());
  ASSERT_TRUE(notListening) << notListening.error().text();
  EXPECT_TRUE(notListening->empty());

  // IPv6 loopback takes no connection to 127.0.0.1.
  const TestSocket v6Loopback("::1", true);
  if (v6Loopback.port() != 0) {
    const auto found = loopbackListeners(v6Loopback.port());
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_TRUE(found->empty());
  }
}

}  // namespace
}  // namespace platform

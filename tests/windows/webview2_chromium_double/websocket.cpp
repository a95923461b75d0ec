#include "websocket.h"

#include <ws2tcpip.h>

#include <cstdint>
#include <random>

namespace webview2_chromium {
namespace {

constexpr int kText = 1, kContinuation = 0, kClose = 8, kPing = 9;

SOCKET connectLoopback(int port) {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  const BOOL noDelay = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
  return s;
}

bool sendAll(SOCKET s, const char* data, size_t size) {
  while (size > 0) {
    const int sent = ::send(s, data, static_cast<int>(size), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

bool startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

WebSocket::~WebSocket() {
  if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
}

bool WebSocket::open(int port, const std::string& path) {
  if (!startWinsock()) return false;
  socket_ = connectLoopback(port);
  if (socket_ == INVALID_SOCKET) return false;
  // The key only has to be well formed; the answer comes from a browser on this machine.
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
  if (!sendAll(socket_, request.data(), request.size())) return false;
  std::string answer;
  char c;
  while (answer.size() < 8192 && answer.find("\r\n\r\n") == std::string::npos) {
    if (!readExactly(&c, 1)) return false;
    answer += c;
  }
  return answer.rfind("HTTP/1.1 101", 0) == 0;
}

void WebSocket::close() {
  const SOCKET s = socket_;
  if (s == INVALID_SOCKET) return;
  ::shutdown(s, SD_BOTH);
}

bool WebSocket::sendText(const std::string& text) {
  return sendFrame(kText, text);
}

// A client's frames are masked.
bool WebSocket::sendFrame(int opcode, const std::string& payload) {
  thread_local std::mt19937 random{std::random_device{}()};
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  const uint64_t size = payload.size();
  if (size < 126) {
    frame += static_cast<char>(0x80 | size);
  } else if (size < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  }
  const uint32_t mask = random();
  const char key[4] = {char(mask), char(mask >> 8), char(mask >> 16), char(mask >> 24)};
  frame.append(key, 4);
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
  std::lock_guard lock(sending_);
  return socket_ != INVALID_SOCKET && sendAll(socket_, frame.data(), frame.size());
}

bool WebSocket::readExactly(char* data, size_t size) {
  while (size > 0) {
    const int got = ::recv(socket_, data, static_cast<int>(size), 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

std::optional<std::string> WebSocket::receive() {
  std::string message;
  for (;;) {
    unsigned char head[2];
    if (!readExactly(reinterpret_cast<char*>(head), 2)) return std::nullopt;
    const int opcode = head[0] & 0x0f;
    const bool last = head[0] & 0x80;
    uint64_t size = head[1] & 0x7f;
    if (size >= 126) {
      unsigned char extended[8];
      const size_t n = size == 126 ? 2 : 8;
      if (!readExactly(reinterpret_cast<char*>(extended), n)) return std::nullopt;
      size = 0;
      for (size_t i = 0; i < n; ++i) size = (size << 8) | extended[i];
    }
    std::string payload(size, '\0');
    if (size > 0 && !readExactly(payload.data(), size)) return std::nullopt;
    if (opcode == kClose) return std::nullopt;
    if (opcode == kPing) {
      sendFrame(0xA, payload);
      continue;
    }
    if (opcode != kText && opcode != kContinuation) continue;
    message += payload;
    if (last) return message;
  }
}

}  // namespace webview2_chromium

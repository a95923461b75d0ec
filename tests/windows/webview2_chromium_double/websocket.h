// A blocking WebSocket client for text frames over loopback TCP: enough to speak the DevTools
// protocol to a browser on this machine.
#pragma once

#include <winsock2.h>

#include <mutex>
#include <optional>
#include <string>

namespace webview2_chromium {

class WebSocket {
 public:
  WebSocket() = default;
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;
  ~WebSocket();

  // Connects to 127.0.0.1:port and upgrades the request for path.
  bool open(int port, const std::string& path);
  // Any thread; false once the connection is gone.
  bool sendText(const std::string& text);
  // The next whole text message; nothing once the connection is closed. One reader thread.
  std::optional<std::string> receive();
  // Ends the connection; a receive() waiting returns nothing.
  void close();

 private:
  bool sendFrame(int opcode, const std::string& payload);
  bool readExactly(char* data, size_t size);

  SOCKET socket_ = INVALID_SOCKET;
  std::mutex sending_;
};

// Winsock started once for the DLL; false when it cannot be.
bool startWinsock();

}  // namespace webview2_chromium

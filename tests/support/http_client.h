#pragma once

#include <map>
#include <optional>
#include <string>

namespace testing_support {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string head;  // the raw status line and headers, for exact checks
};

// One request over a fresh loopback connection, sent byte for byte as given (target is the raw
// request target). Host defaults to 127.0.0.1:port; pass a host to send another, or "" to send
// none. Reads until the server closes; nullopt when the connection fails.
std::optional<HttpAnswer> httpRequest(int port, const std::string& method,
                                      const std::string& target,
                                      std::optional<std::string> host = std::nullopt,
                                      const std::string& body = "");

inline std::optional<HttpAnswer> httpGet(int port, const std::string& target) {
  return httpRequest(port, "GET", target);
}

}  // namespace testing_support

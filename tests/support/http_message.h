#pragma once

#include <optional>
#include <string>

#include "tests/support/http_client.h"

namespace testing_support {

// The bytes of one request as httpRequest sends them (the sockets differ per system, the text
// does not).
std::string requestText(int port, const std::string& method, const std::string& target,
                        const std::optional<std::string>& host, const std::string& body);

// The status, headers and body of a whole answer; nullopt when it has no complete head.
std::optional<HttpAnswer> parseAnswer(const std::string& raw);

}  // namespace testing_support

/*
 * Builds request text and takes answers apart, working on strings alone so that it needs no
 * socket. The request asks the server to close the connection, which is how httpRequest learns
 * that the answer is complete; parseAnswer then treats everything after the first blank line as
 * the body.
 */
#include "tests/support/http_message.h"

#include <cctype>
#include <cstdlib>

namespace testing_support {
namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, so bytes above 127 are made unsigned first.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string requestText(int port, const std::string& method, const std::string& target,
                        const std::optional<std::string>& host, const std::string& body) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  const std::string hostValue = host ? *host : "127.0.0.1:" + std::to_string(port);
  if (!hostValue.empty()) request += "Host: " + hostValue + "\r\n";
  request += "Connection: close\r\n";
  // Browsers give every request that may carry a body its length, even an empty one.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  return request;
}

std::optional<HttpAnswer> parseAnswer(const std::string& raw) {
  const auto headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::nullopt;
  HttpAnswer answer;
  answer.head = raw.substr(0, headEnd);
  answer.body = raw.substr(headEnd + 4);
  const auto firstLineEnd = answer.head.find("\r\n");
  const std::string statusLine = answer.head.substr(0, firstLineEnd);
  const auto sp = statusLine.find(' ');
  if (sp == std::string::npos) return std::nullopt;
  // From "HTTP/1.1 404 Not Found" this reads 404, stopping at the next space; text that is no
  // number gives 0.
  answer.status = std::atoi(statusLine.c_str() + sp + 1);
  size_t pos = firstLineEnd == std::string::npos ? answer.head.size() : firstLineEnd + 2;
  while (pos < answer.head.size()) {
    auto end = answer.head.find("\r\n", pos);
    // The head was cut before its final "\r\n", so the last header runs to the end of the string.
    if (end == std::string::npos) end = answer.head.size();
    const std::string line = answer.head.substr(pos, end - pos);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // "Content-Type: text/html" is stored as "content-type" with "text/html". A repeated name
      // keeps only its last value.
      answer.headers[lower(line.substr(0, colon))] = value;
    }
    pos = end + 2;
  }
  return answer;
}

}  // namespace testing_support

/*
 * Decides whether an address may be handed to the system browser, and opens it if so. The check
 * reads the text from left to right: control characters, scheme, the two slashes, then the
 * authority. openExternalURL runs it first, so a refused address never reaches the platform call.
 */
#include "vistel/host/external_url.h"

#include "base/json.h"
#include "platform/desktop.h"

namespace vistel {
namespace {

bool isSchemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The host part of an authority without its port; empty when the port is not a number.
std::string hostWithoutPort(const std::string& authority) {
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return "";
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return "";
    // For "[::1]:8080" rest is ":8080" and the result is "::1". With no port, rest is empty and
    // the search finds nothing, so "[::1]" is accepted too.
    if (rest.find_first_not_of("0123456789", 1) != std::string::npos) return "";
    return authority.substr(1, close - 1);
  }
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return authority;
  if (authority.find_first_not_of("0123456789", colon + 1) != std::string::npos) return "";
  return authority.substr(0, colon);
}

}  // namespace

bool isAllowedExternalURL(const std::string& address) {
  // Read as unsigned, since the bytes of non-ASCII UTF-8 text would be negative in a signed char
  // and pass for control characters.
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  size_t colon = 0;
  while (colon < address.size() && address[colon] != ':') {
    if (!isSchemeChar(address[colon], colon == 0)) return false;
    ++colon;
  }
  if (colon == 0 || colon == address.size()) return false;
  const std::string scheme = address.substr(0, colon);
  if (!base::equalsIgnoreCase(scheme, "http") && !base::equalsIgnoreCase(scheme, "https")) {
    return false;
  }
  if (address.compare(colon + 1, 2, "//") != 0) return false;
  const size_t start = colon + 3;
  const size_t end = address.find_first_of("/?#", start);
  const std::string authority =
      address.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.find('@') != std::string::npos) return false;
  if (authority.find_first_of(" <>\"{}|\\^`") != std::string::npos) return false;
  return !hostWithoutPort(authority).empty();
}

base::Result<void> openExternalURL(const std::string& address) {
  if (!isAllowedExternalURL(address)) return base::fail("浏览器地址无效");
  if (auto opened = platform::openURI(address); !opened) {
    return base::fail("系统浏览器打开失败：" + std::to_string(opened.error().code()));
  }
  return {};
}

}  // namespace vistel

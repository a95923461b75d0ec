// The origin and navigation rules of the web views: pure functions, any thread.
#include "platform/navigation_policy.h"

namespace platform::gui {
namespace {

// "http://127.0.0.1:8080" -> "http://127.0.0.1".
std::string originWithoutPort(const std::string& origin) {
  const auto hostStart = origin.find("://");
  const auto colon = origin.rfind(':');
  if (hostStart == std::string::npos || colon == std::string::npos || colon <= hostStart) {
    return origin;
  }
  return origin.substr(0, colon);
}

}  // namespace

bool isOwnPage(const std::string& uri, const std::string& origin) {
  // An empty origin would be a prefix of every address, so it matches none.
  if (origin.empty() || uri.compare(0, origin.size(), origin) != 0) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool mayNavigate(const std::string& uri, const std::string& origin) {
  return uri == "about:blank" || isOwnPage(uri, origin);
}

std::string bridgeInjectionPattern(const std::string& origin) {
  return originWithoutPort(origin) + "/*";
}

}  // namespace platform::gui

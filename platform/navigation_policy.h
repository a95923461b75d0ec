#pragma once

#include <string>

// Which addresses a web view may load and which pages may call native functions: pure rules
// over address texts, callable from any thread.
namespace platform::gui {

// The page at uri belongs to origin ("http://127.0.0.1:8080"): the same origin, followed by
// nothing or by a path, query or fragment. Only such pages may use the bridge.
bool isOwnPage(const std::string& uri, const std::string& origin);

// The view may go to uri: a page of origin, or about:blank.
bool mayNavigate(const std::string& uri, const std::string& origin);

// The pattern the injected bridge script is limited to: the origin without its port, as
// injection patterns carry none ("http://127.0.0.1:8080" -> "http://127.0.0.1/*").
std::string bridgeInjectionPattern(const std::string& origin);

}  // namespace platform::gui

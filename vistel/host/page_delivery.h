#pragma once

#include <string>
#include <string_view>

namespace vistel {

// The eight values a window's page is given, in the order they are injected.
struct PageGlobals {
  std::string windowID, leaseID, serial, localKey, remark, wsURL, remoteURL;
  std::string params;  // script source: JSON object text
};

// The relay port from ORVANE_WSRELAY_PORT (trimmed decimal, optional sign, 1..65535); 0 when
// unset or unusable. Read on every call.
int relayPort();
// The same rule applied to a given text.
int parseRelayPort(const std::string& text);

// The relay address a placeholder page connects to, its values query-escaped.
std::string placeholderRelayURL(int port, const std::string& windowId, const std::string& serial);

// The parent's parameters as safe script source: a JSON object re-encoded with HTML-safe escapes
// (so it cannot end the script element), "{}" when empty. Anything else is replaced by "{}";
// why is set in problem.
std::string paramsScript(const std::string& params, std::string* problem = nullptr);

// The style, the globals script and "</head>", the block that replaces the page's first
// "</head>". globals.params is inserted as given; the texts are JSON string literals.
std::string injectedBlock(const PageGlobals& globals);

// A copy of the page with the block in place of its first "</head>" (unchanged when it has none).
std::string injectGlobals(std::string_view page, const PageGlobals& globals);

}  // namespace vistel

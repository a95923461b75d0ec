#pragma once

#include <string>
#include <vector>

// The script injected into a window's page that turns each bound name into a function; pure,
// any thread.
namespace platform::gui {

// The name of the script message handler the page posts its calls to.
inline constexpr const char* kBridgeHandlerName = "vistelBridge";

// The page side of the bridge: each name becomes window[name](...), returning the promise of
// one message to the native handler. Arguments travel as JSON text, results come back so.
std::string bridgeScript(const std::vector<std::string>& names);

}  // namespace platform::gui

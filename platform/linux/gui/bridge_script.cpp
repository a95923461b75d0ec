// Builds the page script of the bridge from the bound names; pure, any thread.
#include "platform/linux/gui/bridge_script.h"

#include "base/json.h"

namespace platform::gui {

std::string bridgeScript(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& n : names) {
    if (!list.empty()) list += ',';
    list += base::encodeJson(base::Json(n));
  }
  return "(function(){var h=window.webkit&&window.webkit.messageHandlers&&"
         "window.webkit.messageHandlers." +
         std::string(kBridgeHandlerName) + ";if(!h)return;[" + list +
         "].forEach(function(name){window[name]=function(){"
         "var args=Array.prototype.slice.call(arguments);"
         "return h.postMessage(JSON.stringify({name:name,args:args})).then(function(r){"
         "return (r===undefined||r===null||r==='')?null:JSON.parse(r);});};});})();";
}

}  // namespace platform::gui

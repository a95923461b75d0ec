/*
 * Generates the JavaScript that gives a page its callable functions, by splicing the names as a
 * JSON array into a fixed self-running script; the page keeps a resolve/reject pair per call id
 * and settles it when the matching answer arrives.
 */
#include "platform/windows/gui/webview2/bridge_page_script.h"

#include "base/json.h"

namespace platform::win {

std::string bridgePageScript(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& n : names) {
    if (!list.empty()) list += ',';
    // JSON encoding quotes and escapes the name, so it stands as a string literal in the script:
    // names a and b become "a","b" between the brackets.
    list += base::encodeJson(base::Json(n));
  }
  // Top document only: frames have no business with the native functions.
  return "(function(){var w=window.chrome&&window.chrome.webview;"
         "if(!w||window!==window.top)return;"
         "var k=Math.random().toString(36).slice(2)+Date.now().toString(36),n=0,p={};"
         "w.addEventListener('message',function(e){var m=e.data;"
         "if(!m||typeof m!=='object'||!Object.prototype.hasOwnProperty.call(p,m.id))return;"
         "var c=p[m.id];delete p[m.id];"
         "if(typeof m.error==='string')c[1](new Error(m.error));"
         "else c[0](m.result===undefined?null:m.result);});"
         "[" +
         list +
         "].forEach(function(name){window[name]=function(){"
         "var args=Array.prototype.slice.call(arguments);"
         "return new Promise(function(resolve,reject){var id=k+':'+(++n);p[id]=[resolve,reject];"
         "w.postMessage(JSON.stringify({id:id,name:name,args:args}));});};});})();";
}

}  // namespace platform::win

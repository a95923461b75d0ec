// A window request's query string: the values the page server takes from it end up inside a
// script element of the page. Whatever the query holds, the page must keep exactly the script
// elements the injection adds and the parameters must stay one JSON object.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "vistel/host/page_delivery.h"

namespace {

size_t countScriptEnds(const std::string& text) {
  size_t count = 0;
  for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 2)) {
    std::string tag = text.substr(at + 2, 6);
    for (char& c : tag) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (tag == "script") ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string query(reinterpret_cast<const char*>(data), size);
  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  auto value = [&](const char* key) {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  };

  vistel::PageGlobals globals;
  globals.windowID = value("window_id");
  globals.serial = value("serial");
  globals.leaseID = value("lease_id");
  globals.remark = value("remark");
  globals.wsURL = vistel::placeholderRelayURL(1234, globals.windowID, globals.serial);
  globals.params = vistel::paramsScript(value("params"));

  auto params_json = base::parseJson(globals.params);
  if (!params_json || !params_json->is_object()) std::abort();

  const std::string page = "<html><head><title>t</title></head><body></body></html>";
  const std::string served = vistel::injectGlobals(page, globals);
  const std::string plain = vistel::injectGlobals(page, vistel::PageGlobals{.params = "{}"});
  if (countScriptEnds(served) != countScriptEnds(plain)) std::abort();
  if (served.find("<!--") != std::string::npos) std::abort();
  return 0;
}

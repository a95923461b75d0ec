/*
 * Prepares what a window's page needs before it is served. injectGlobals splices a block of style
 * and script into the page, and injectedBlock writes that block from a PageGlobals. The params
 * member goes in unquoted, so it has to come from paramsScript first. The relay helpers read a
 * port and build the address for a placeholder page.
 */
#include "vistel/host/page_delivery.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/url.h"
#include "platform/env.h"
#include "vistel/host/data_dir.h"

namespace vistel {
namespace {

// The encoded text brings its own quotes, which is why the script template has none around its
// values.
std::string literal(const std::string& text) {
  return base::encodeJson(base::Json(text));
}

}  // namespace

int parseRelayPort(const std::string& text) {
  const std::string trimmed = trimSpace(text);
  size_t i = 0;
  bool negative = false;
  if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-'))
    negative = trimmed[i++] == '-';
  // A lone sign has no digits and gives 0. Six digits at most keep value within 999999, which fits
  // any long; leading zeros count, so "0008080" gives 0 while "+8080" gives 8080.
  if (i == trimmed.size() || trimmed.size() - i > 6) return 0;
  long value = 0;
  for (; i < trimmed.size(); ++i) {
    if (trimmed[i] < '0' || trimmed[i] > '9') return 0;
    value = value * 10 + (trimmed[i] - '0');
  }
  if (negative || value < 1 || value > 65535) return 0;
  return int(value);
}

int relayPort() {
  auto value = platform::getEnv("ORVANE_WSRELAY_PORT");
  return value ? parseRelayPort(*value) : 0;
}

std::string placeholderRelayURL(int port, const std::string& windowId, const std::string& serial) {
  return fmt::format("ws://127.0.0.1:{}/ws?mode=raw&window_id={}&serial={}", port,
                     base::queryEscape(windowId), base::queryEscape(serial));
}

std::string paramsScript(const std::string& params, std::string* problem) {
  if (params.empty()) return "{}";
  // Key order is kept so the page sees the parent's object as it was written.
  auto parsed = base::OrderedJson::parse(base::sanitizeUtf8(params), nullptr, false);
  // The parse is told not to throw, so bad text comes back as a discarded value. Text such as [1]
  // parses but is refused as well, because the page is given an object.
  if (parsed.is_discarded() || !parsed.is_object()) {
    if (problem) *problem = parsed.is_discarded() ? "不是有效的 JSON" : "不是 JSON 对象";
    return "{}";
  }
  return base::encodeJson(parsed);
}

std::string injectedBlock(const PageGlobals& g) {
  // Doubled braces are fmt's escape for a single one. The arguments must stay in the order of the
  // placeholders.
  return fmt::format(
      "<style>html,body{{background:#000;margin:0;padding:0;}}</style><script>"
      "window.__windowID={};window.__leaseID={};window.__serial={};window.__localKey={};"
      "window.__remark={};window.__wsURL={};window.__remoteURL={};window.__params={};"
      "</script></head>",
      literal(g.windowID), literal(g.leaseID), literal(g.serial), literal(g.localKey),
      literal(g.remark), literal(g.wsURL), literal(g.remoteURL), g.params);
}

std::string injectGlobals(std::string_view page, const PageGlobals& globals) {
  constexpr std::string_view kHeadEnd = "</head>";
  const auto at = page.find(kHeadEnd);
  if (at == std::string_view::npos) return std::string(page);
  const std::string block = injectedBlock(globals);
  std::string out;
  out.reserve(page.size() + block.size());
  out.append(page.substr(0, at));
  out.append(block);
  // Skips the page's own "</head>", since the block already ends with one.
  out.append(page.substr(at + kHeadEnd.size()));
  return out;
}

}  // namespace vistel

// The globals block injected into the page and the rules for the relay port and parameters.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/json.h"
#include "vistel/host/page_delivery.h"
#include "vistel/windows/placeholder_name.h"

namespace vistel {
namespace {

// The value a global is set to, decoded as JSON the way the page's script engine reads it.
base::Json globalValue(const std::string& page, const std::string& name) {
  // A value runs up to the next ";window.", or up to ";</script>" for the last global. A missing
  // global yields JSON null, so it cannot pass for an empty string.
  const std::string marker = "window." + name + "=";
  const auto start = page.find(marker);
  if (start == std::string::npos) return base::Json();
  const auto from = start + marker.size();
  const auto end = page.find(";window.", from);
  const auto stop = end == std::string::npos ? page.find(";</script>", from) : end;
  return base::Json::parse(page.substr(from, stop - from), nullptr, false);
}

TEST(PageDelivery, ReplacesOnlyTheFirstHeadEndWithTheExactBlock) {
  // The second </head> in the body must survive untouched.
  const std::string page = "<html><head><script type=module>x</script></head><body></head></body>";
  // The fields are filled by position, in the same order in which the block writes its globals.
  PageGlobals g{"w", "l", "s", "k", "r", "ws://r", "http://u", R"({"a":1})"};
  const std::string out = injectGlobals(page, g);
  EXPECT_EQ(out,
            "<html><head><script type=module>x</script>"
            "<style>html,body{background:#000;margin:0;padding:0;}</style><script>"
            "window.__windowID=\"w\";window.__leaseID=\"l\";window.__serial=\"s\";"
            "window.__localKey=\"k\";window.__remark=\"r\";window.__wsURL=\"ws://r\";"
            "window.__remoteURL=\"http://u\";window.__params={\"a\":1};</script></head>"
            "<body></head></body>");
  // Without a closing head tag there is no place for the block, and the page comes back unchanged.
  EXPECT_EQ(injectGlobals("<p>no head</p>", g), "<p>no head</p>");
}

TEST(PageDelivery, HostileTextsStayInsideTheirStringLiterals) {
  const std::string remark = "a\"b\\c</script><script>alert(1)</script>&\xE2\x80\xA8";
  PageGlobals g{"w", "", "s", "", remark, "", "", "{}"};
  // The eight '<' counted below are head, style open and close, script open and close, head close,
  // body open and close. A '<' from the remark left unescaped would raise the number.
  const std::string out = injectGlobals("<head></head><body></body>", g);
  // Exactly one script element closes: the injected one.
  EXPECT_EQ(std::count(out.begin(), out.end(), '<'), 8) << out;
  EXPECT_EQ(out.find("</script><script>alert"), std::string::npos);
  // Escaping must not alter the value: decoded, the remark equals the original, including the
  // quote, the backslash and U+2028.
  EXPECT_EQ(globalValue(out, "__remark"), remark);
  EXPECT_EQ(globalValue(out, "__leaseID"), "");
}

// Parameters are parsed and written anew, which drops outer spaces and escapes angle brackets but
// keeps the key order, b before a. Empty text is an ordinary case without a problem; text that is
// not one whole JSON object also gives {}, but with a problem reported.
TEST(PageDelivery, ParamsAreReEncodedAsAnObjectOrReplacedByEmptyObject) {
  struct Case {
    std::string params, want;
    bool problem;
  } cases[] = {
      {"", "{}", false},
      {R"({"b":1,"a":"x"})", R"({"b":1,"a":"x"})", false},
      {R"( {"rect":{"x":1}} )", R"({"rect":{"x":1}})", false},
      {R"({"s":"</script><script>alert(1)</script>"})",
       R"({"s":"\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e"})", false},
      {"alert(1)", "{}", true},
      {"[1,2]", "{}", true},
      {"\"text\"", "{}", true},
      {"{} ; alert(1)", "{}", true},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a message from an earlier one cannot count for the next.
    std::string problem;
    EXPECT_EQ(paramsScript(c.params, &problem), c.want) << c.params;
    EXPECT_EQ(!problem.empty(), c.problem) << c.params;
  }
}

// Zero means that there is no usable port. Surrounding white space and a leading plus are
// accepted; trailing letters, inner spaces and a number too large for 64 bits are not.
TEST(PageDelivery, RelayPortAcceptsTrimmedNumbersInRangeOnly) {
  struct Case {
    std::string text;
    int want;
  } cases[] = {
      {"9001", 9001}, {" 9001\t", 9001}, {"+9001", 9001}, {"1", 1},  {"65535", 65535},
      {"", 0},        {"  ", 0},         {"0", 0},        {"-1", 0}, {"65536", 0},
      {"abc", 0},     {"90 01", 0},      {"9001x", 0},    {"+", 0},  {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRelayPort(c.text), c.want) << "'" << c.text << "'";
  ::setenv("ORVANE_WSRELAY_PORT", " 4242 ", 1);
  // The variable is read at the time of the call: setting it gives 4242, and removing it gives 0
  // in the same process.
  EXPECT_EQ(relayPort(), 4242);
  ::unsetenv("ORVANE_WSRELAY_PORT");
  EXPECT_EQ(relayPort(), 0);
}

// The prefix "__idle_" at the very start decides; number and ending are not checked. Names are
// form encoded in the address, so a space becomes + and & becomes %26.
TEST(PageDelivery, PlaceholderNamesAndRelayAddress) {
  EXPECT_TRUE(isPlaceholderName("__idle_1__"));
  EXPECT_TRUE(isPlaceholderName("__idle_"));
  EXPECT_FALSE(isPlaceholderName("__idle"));
  EXPECT_FALSE(isPlaceholderName("x__idle_1__"));
  EXPECT_EQ(placeholderRelayURL(9001, "__idle_2__", "__idle_2__"),
            "ws://127.0.0.1:9001/ws?mode=raw&window_id=__idle_2__&serial=__idle_2__");
  // Values cannot add parameters of their own to the relay address.
  EXPECT_EQ(placeholderRelayURL(9001, "__idle_x&mode=y", "__idle_a b#c"),
            "ws://127.0.0.1:9001/ws?mode=raw&window_id=__idle_x%26mode%3Dy&serial=__idle_a+b%23c");
}

}  // namespace
}  // namespace vistel

// The payload bytes a release state's digest covers: the very member the JSON reader decodes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json.h"
#include "updater/launcher/raw_json.h"

namespace updater {
namespace {

TEST(LauncherRawJson, GivesTheBytesOfTheMemberTheReaderDecodes) {
  struct Case {
    std::string text;
    std::optional<std::string> want;  // the member's bytes, or nothing
  };
  const Case cases[] = {
      {R"({"payload":{"a":1},"sha256":"x"})", R"({"a":1})"},
      {R"({ "payload" : [1, 2] , "x":1})", "[1, 2]"},
      {R"({"sha256":"x","payload":"a\"},b"})", R"("a\"},b")"},
      {R"({"payload":-1.5e3})", "-1.5e3"},
      {R"({"payload":null})", "null"},
      {R"({"pay\u006coad":true})", "true"},
      {R"({"PayLoad":{"b":[{}]}})", R"({"b":[{}]})"},
      // Repeated keys: an exact key wins over one matching without regard to case, wherever
      // it stands; of one key written twice the last counts.
      {R"({"payload":1,"payload":2})", "2"},
      {R"({"Payload":1,"payload":2})", "2"},
      {R"({"payload":1,"Payload":2})", "1"},
      {R"({"payload":1,"PAYLOAD":2,"payload":3})", "3"},
      // No exact key: the reader's pick among the case variants (the first in key order).
      {R"({"Payload":1,"PAYLOAD":2})", "2"},
      {R"({"PAYLOAD":1,"Payload":2})", "1"},
      {R"({"Payload":1,"PAYLOAD":2,"Payload":3})", "2"},
      // Nothing to give.
      {R"({"payloads":1})", std::nullopt},
      {R"({"a":{"payload":1}})", std::nullopt},
      {R"([{"payload":1}])", std::nullopt},
      {R"({"payload":1)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = rawObjectMember(c.text, "payload");
    ASSERT_EQ(got.has_value(), c.want.has_value()) << "text: " << c.text;
    if (!got) continue;
    EXPECT_EQ(std::string(*got), *c.want) << "text: " << c.text;
    // The bytes decode to the value the reader reads, so the digest covers what is decoded.
    const auto whole = base::parseJson(c.text);
    const base::Json* read = base::JsonFieldReader::of(*whole)->find("payload");
    ASSERT_NE(read, nullptr) << "text: " << c.text;
    EXPECT_EQ(*base::parseJson(*got), *read) << "text: " << c.text;
  }
}

}  // namespace
}  // namespace updater

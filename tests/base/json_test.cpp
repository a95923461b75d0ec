#include "base/json.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(EncodeJson, WritesHtmlSafeEscapesAndReplacesInvalidUtf8) {
  struct Case {
    std::string input, want;
  } cases[] = {
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"ok\xFFz", "\"ok\xEF\xBF\xBDz\""},
      {"</script>", R"("\u003c/script\u003e")"},
      {"中文", "\"中文\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeJson(Json(c.input)), c.want) << c.input;
  }
}

TEST(EncodeJson, SortsMapsAndKeepsRecordOrder) {
  Json map = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(encodeJson(map), R"({"a":2,"b":1})");
  OrderedJson record;
  record["type"] = "result";
  record["id"] = "1";
  EXPECT_EQ(encodeJson(record), R"({"type":"result","id":"1"})");
  EXPECT_EQ(encodeJson(record, 2), "{\n  \"type\": \"result\",\n  \"id\": \"1\"\n}");
}

TEST(ParseJson, ReadsInvalidUtf8AsReplacement) {
  auto v = parseJson("\"a\xC3(\"");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get<std::string>(), "a\xEF\xBF\xBD(");
  EXPECT_FALSE(parseJson(""));
  EXPECT_FALSE(parseJson("{"));
}

TEST(JsonFieldReader, MatchesKeysIgnoringCaseAndRejectsWrongTypes) {
  auto v = parseJson(R"({"CMD":"open","Count":3,"names":["a",null],"flag":true,"nothing":null})");
  ASSERT_TRUE(v);
  auto r = JsonFieldReader::of(*v);
  ASSERT_TRUE(r);
  std::string cmd;
  int64_t count = 0;
  std::vector<std::string> names;
  bool flag = false;
  std::string nothing = "kept";
  EXPECT_TRUE(r->text("cmd", cmd));
  EXPECT_TRUE(r->integer("count", count));
  EXPECT_TRUE(r->textList("NAMES", names));
  EXPECT_TRUE(r->boolean("flag", flag));
  EXPECT_TRUE(r->text("nothing", nothing));
  EXPECT_EQ(cmd, "open");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(names, (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(flag);
  EXPECT_EQ(nothing, "kept");

  std::string text;
  int64_t number = 0;
  EXPECT_FALSE(r->text("count", text));
  EXPECT_FALSE(r->integer("cmd", number));
  auto fraction = parseJson(R"({"n":1.5})");
  EXPECT_FALSE(JsonFieldReader::of(*fraction)->integer("n", number));
  EXPECT_FALSE(JsonFieldReader::of(Json::array()));
  EXPECT_TRUE(JsonFieldReader::of(Json()));
}

}  // namespace
}  // namespace base

#include <gtest/gtest.h>

#include "platform/bridge_args.h"

namespace platform {
namespace {

TEST(WindowBridgeArgs, ChecksCountAndTypes) {
  using A = ArgType;
  struct Case {
    std::vector<ArgType> params;
    std::string args;
    std::optional<std::string> want;  // the checked arguments, or nothing when rejected
  };
  const Case cases[] = {
      {{}, "[]", "[]"},
      {{}, "[1]", std::nullopt},
      {{A::Integer, A::Integer, A::Integer, A::Integer}, "[1,2,3,4]", "[1,2,3,4]"},
      {{A::Integer, A::Integer, A::Integer, A::Integer}, "[1,2,3]", std::nullopt},
      {{A::Integer, A::Integer, A::Integer, A::Integer}, "[1,2,12.5,4]", std::nullopt},
      {{A::Integer}, "[-5]", "[-5]"},
      {{A::Integer}, "[null]", "[0]"},
      {{A::Integer}, "[\"5\"]", std::nullopt},
      {{A::Integer}, "[true]", std::nullopt},
      {{A::Integer}, "[18446744073709551615]", std::nullopt},
      {{A::Text}, "[\"x\"]", "[\"x\"]"},
      {{A::Text}, "[null]", "[\"\"]"},
      {{A::Text}, "[5]", std::nullopt},
      {{A::Text}, "[{}]", std::nullopt},
      {{A::Boolean}, "[true]", "[true]"},
      {{A::Boolean}, "[null]", "[false]"},
      {{A::Boolean}, "[1]", std::nullopt},
      {{A::Text, A::Text}, "[\"a\",null]", "[\"a\",\"\"]"},
      {{A::Text}, "{\"0\":\"x\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = checkBridgeArgs("__goX", base::Json::parse(c.args), c.params);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << "args: " << c.args;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << "args: " << c.args << ": " << got.error().text();
    EXPECT_EQ(base::Json(*got).dump(), *c.want) << "args: " << c.args;
  }
}

}  // namespace
}  // namespace platform

#include <gtest/gtest.h>

#include "vistel/windows/rect.h"

namespace vistel {
namespace {

TEST(WindowRect, ParseRectFromParams) {
  struct Case {
    std::string params;
    std::optional<WindowRect> want;
  };
  const Case cases[] = {
      {R"({"rect":{"x":10,"y":20,"w":50,"h":500}})", WindowRect{10, 20, 50, 500}},
      {R"({"rect":{"x":10,"y":20,"w":49,"h":500}})", std::nullopt},
      {R"({"rect":{"x":10,"y":20,"w":500,"h":49}})", std::nullopt},
      {R"({"rect":{"x":-5,"y":-7,"w":800,"h":600},"other":1})", WindowRect{-5, -7, 800, 600}},
      {R"({"RECT":{"X":1,"Y":2,"W":60,"H":70}})", WindowRect{1, 2, 60, 70}},
      {R"({"rect":{"w":60,"h":70}})", WindowRect{0, 0, 60, 70}},
      {R"({"rect":{"x":1,"y":2,"w":60}})", std::nullopt},
      {R"({"rect":{"x":1,"y":2,"w":60.5,"h":70}})", std::nullopt},
      {R"({"rect":{"x":"1","y":2,"w":60,"h":70}})", std::nullopt},
      {R"({"rect":null})", std::nullopt},
      {R"({"rect":[1,2,60,70]})", std::nullopt},
      {R"([{"rect":{"x":1,"y":2,"w":60,"h":70}}])", std::nullopt},
      {R"({"other":{"x":1,"y":2,"w":60,"h":70}})", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseRectFromParams(c.params), c.want) << "params: " << c.params;
  }
}

TEST(WindowRect, DefaultRectCentresOnAreaTakenFromOrigin) {
  struct Case {
    platform::ScreenRect area;
    WindowRect want;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1040}, {741, 130, 438, 780}},
      {{0, 0, 1920, 1080}, {732, 135, 455, 810}},
      // The area's own offset is not added: a panel on the left moves nothing.
      {{100, 40, 2020, 1080}, {741, 130, 438, 780}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(defaultRect(c.area), c.want) << "area: " << c.area.left << "," << c.area.top << ","
                                           << c.area.right << "," << c.area.bottom;
  }
}

}  // namespace
}  // namespace vistel

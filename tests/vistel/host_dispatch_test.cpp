// Which placeholder names "preload" asks the window manager for.
#include <gtest/gtest.h>

#include "vistel/host/dispatch.h"

namespace vistel {
namespace {

// Runs a table of preload commands through preloadNames: given names are taken as they are,
// whatever the count; otherwise the count yields names numbered from 1, and zero or less yields
// none.
TEST(PreloadNames, ListWinsElseCountCappedAtTenElseNone) {
  struct Case {
    std::vector<std::string> placeholders;
    int64_t count;
    std::vector<std::string> want;
  } cases[] = {
      {{}, 0, {}},
      {{}, -3, {}},
      {{}, 2, {"__idle_1__", "__idle_2__"}},
      {{},
       25,
       {"__idle_1__", "__idle_2__", "__idle_3__", "__idle_4__", "__idle_5__", "__idle_6__",
        "__idle_7__", "__idle_8__", "__idle_9__", "__idle_10__"}},
      {{"a", "b"}, 5, {"a", "b"}},
      {{"only"}, 0, {"only"}},
  };
  // Count 25 without names stops at __idle_10__, while {"a", "b"} with count 5 stays two names.
  for (const auto& c : cases) {
    IPCCommand command;
    command.Cmd = "preload";
    command.Placeholders = c.placeholders;
    command.Count = c.count;
    EXPECT_EQ(preloadNames(command), c.want)
        << "count=" << c.count << " names=" << testing::PrintToString(c.placeholders);
  }
}

}  // namespace
}  // namespace vistel

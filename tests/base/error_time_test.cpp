#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"
#include "base/time.h"

namespace base {
namespace {

TEST(Error, WrapPutsCallerTextFirstAndKeepsTheCause) {
  Error cause = systemError(EACCES);
  Error outer = Error::wrap("无法获取锁 /x: ", cause);
  EXPECT_EQ(outer.text(), "无法获取锁 /x: " + cause.text());
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.root().code(), EACCES);
  EXPECT_TRUE(outer.hasCode(EACCES));
  EXPECT_FALSE(outer.hasCode(ENOENT));
}

TEST(Time, FormatsDurationsTheWayPeopleReadThem) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {{minutes(2), "2m0s"},         {seconds(30), "30s"},
               {seconds(15), "15s"},         {milliseconds(1500), "1.5s"},
               {milliseconds(250), "250ms"}, {hours(1) + seconds(1), "1h0m1s"},
               {nanoseconds(0), "0s"}};
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.d.count();
}

TEST(Time, TimestampShapes) {
  const auto t = std::chrono::system_clock::now();
  EXPECT_EQ(formatTimestamp(t).size(), 19u);
  EXPECT_EQ(formatLogTimeMicros(t).size(), 26u);
  EXPECT_EQ(formatLogTimeMicros(t)[4], '/');
  EXPECT_EQ(formatTimestamp(t)[4], '-');
}

}  // namespace
}  // namespace base

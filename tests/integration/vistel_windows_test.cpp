// Real windows opened through vistel's own stdin, checked from outside through the display system.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/vistel_host.h"
#include "tests/support/window_probe.h"

namespace {

using namespace testing_support;
using vistel_test::HostFixture;
using namespace window_probe;

// Unsigned decimal digits without a leading zero, as handles are written.
bool isDecimal(const std::string& text) {
  return !text.empty() && text[0] != '0' &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

class VistelWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
  }

  // Opens a device window and returns its decimal handle once it is ready.
  std::string openReady(const std::string& id, const std::string& serial) {
    const auto result =
        host.request(R"({"cmd":"open","id":")" + id + R"(","window_id":"w-)" + serial +
                         R"(","lease_id":"l-)" + serial + R"(","serial":")" + serial + R"("})",
                     id, 30s);
    EXPECT_EQ(result, R"({"type":"result","id":")" + id + R"(","ok":true})");
    auto ready = host.waitEvent("window_ready", 40s);
    if (!ready) {
      ADD_FAILURE() << "no window_ready";
      return "";
    }
    EXPECT_EQ((*ready)["window_id"], "w-" + serial);
    EXPECT_EQ((*ready)["lease_id"], "l-" + serial);
    EXPECT_EQ((*ready)["serial"], serial);
    const std::string hwnd = (*ready)["hwnd"];
    EXPECT_TRUE(isDecimal(hwnd)) << hwnd;
    return hwnd;
  }

  HostFixture host;
};

TEST_F(VistelWindows, OpenShowsAReadyWindowThatListAndShutdownSee) {
  ASSERT_TRUE(host.startReady());
  const std::string hwnd = openReady("o1", "dev1");
  ASSERT_FALSE(hwnd.empty());
  EXPECT_TRUE(waitMapState(hwnd, "viewable", 5s)) << describeAll();
  // The title names the device.
  EXPECT_EQ(title(hwnd), "Vistel - dev1");

  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l1"})", "l1"),
            R"({"type":"result","id":"l1","ok":true,"data":["dev1"]})");
  EXPECT_EQ(host.request(R"({"cmd":"activate","id":"a1","serial":"dev1"})", "a1"),
            R"({"type":"result","id":"a1","ok":true})");

  host.child().writeLine(R"({"cmd":"shutdown","id":"s1"})");
  EXPECT_EQ(host.readLine(), R"({"type":"result","id":"s1","ok":true})");
  auto status = host.child().waitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(mapState(hwnd), "gone");
  EXPECT_TRUE(waitForFileContaining(host.logPath(), "[Window] 进入 w.Run(): dev1 idle=false", 1s));
}

TEST_F(VistelWindows, WindowClosedFromOutsideIsReportedClosed) {
  ASSERT_TRUE(host.startReady());
  const std::string hwnd = openReady("o1", "dev1");
  ASSERT_FALSE(hwnd.empty());
  ASSERT_TRUE(waitMapState(hwnd, "viewable", 5s));
  // The close button's request; a foreign XDestroyWindow is not a way users close windows
  // (and the toolkit ends the process on the X errors that follow it).
  requestClose(hwnd);
  auto closed = host.waitEvent("window_closed", 10s);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["window_id"], "w-dev1");
  EXPECT_EQ((*closed)["lease_id"], "l-dev1");
  EXPECT_EQ((*closed)["serial"], "dev1");
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l1"})", "l1"),
            R"({"type":"result","id":"l1","ok":true,"data":[]})");
  // The process carries on: another window opens.
  EXPECT_FALSE(openReady("o2", "dev2").empty());
}

TEST_F(VistelWindows, WindowClosedAfterASerialSwitchLeavesTheRegistry) {
  ASSERT_TRUE(host.startReady());
  // Opened by serial alone: registered under the serial, which also becomes its window id.
  ASSERT_EQ(host.request(R"({"cmd":"open","id":"o1","serial":"dev1"})", "o1", 30s),
            R"({"type":"result","id":"o1","ok":true})");
  auto ready = host.waitEvent("window_ready", 40s);
  ASSERT_TRUE(ready);
  const std::string hwnd = (*ready)["hwnd"];
  ASSERT_TRUE(waitMapState(hwnd, "viewable", 5s));
  ASSERT_EQ(host.request(R"({"cmd":"switch_serial","id":"x1","old_serial":"dev1","serial":"dev2"})",
                         "x1"),
            R"({"type":"result","id":"x1","ok":true})");

  requestClose(hwnd);
  auto closed = host.waitEvent("window_closed", 10s);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["serial"], "dev2");
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l1"})", "l1"),
            R"({"type":"result","id":"l1","ok":true,"data":[]})");
  EXPECT_EQ(host.request(R"({"cmd":"activate","id":"a1","serial":"dev2"})", "a1"),
            R"({"type":"result","id":"a1","error":"窗口不存在: dev2"})");

  // The serial is free again: another window can take it.
  ASSERT_FALSE(openReady("o2", "dev3").empty());
  EXPECT_EQ(host.request(
                R"({"cmd":"switch_serial","id":"x2","old_serial":"w-dev3","serial":"dev2"})", "x2"),
            R"({"type":"result","id":"x2","ok":true})");
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l2"})", "l2"),
            R"({"type":"result","id":"l2","ok":true,"data":["dev2"]})");
}

TEST(VistelWindowsWithoutDisplay, OpenFailsCleanlyAndEveryCommandStillAnswers) {
  // The built program: on Windows the one without a web engine runtime.
  HostFixture host(binPath("vistel"));
  host.options().unsetEnv.push_back("DISPLAY");
  host.options().unsetEnv.push_back("WAYLAND_DISPLAY");
  ASSERT_TRUE(host.startReady());
  EXPECT_EQ(
      host.request(R"({"cmd":"open","id":"o1","window_id":"w1","lease_id":"l1","serial":"dev1"})",
                   "o1"),
      R"({"type":"result","id":"o1","ok":true})");
  auto closed = host.waitEvent("window_closed", 10s);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["window_id"], "w1");
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l1"})", "l1"),
            R"({"type":"result","id":"l1","ok":true,"data":[]})");
  EXPECT_EQ(host.request(R"({"cmd":"activate","id":"a1","serial":"dev1"})", "a1"),
            R"({"type":"result","id":"a1","error":"窗口不存在: dev1"})");
  EXPECT_TRUE(waitForFileContaining(host.logPath(), "[Window] webview.New 失败", 1s));
  host.child().writeLine(R"({"cmd":"shutdown","id":"s1"})");
  EXPECT_EQ(host.readLine(), R"({"type":"result","id":"s1","ok":true})");
  auto status = host.child().waitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

}  // namespace

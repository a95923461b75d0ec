// Command lines through the real vistel: decoding, results and every dispatcher error text.
#include <gtest/gtest.h>

#include "tests/support/vistel_host.h"

namespace {

using namespace testing_support;
using vistel_test::HostFixture;

TEST(VistelHostCommands, RepliesCarryIdAndOkOrErrorExactly) {
  HostFixture host;
  ASSERT_TRUE(host.startReady());
  struct Case {
    std::string line, want;
  } cases[] = {
      {R"({"cmd":"list","id":"1"})", R"({"type":"result","id":"1","ok":true,"data":[]})"},
      {R"({"cmd":"foo","id":"2"})", R"({"type":"result","id":"2","error":"未知命令: foo"})"},
      {R"({"cmd":"LIST","id":"3"})", R"({"type":"result","id":"3","error":"未知命令: LIST"})"},
      {R"({"id":"4"})", R"({"type":"result","id":"4","error":"未知命令: "})"},
      {R"({"cmd":"show","id":"5","window_id":"w","lease_id":"l","serial":"s"})",
       R"({"type":"result","id":"5","error":"缺少 window_id、lease_id、placeholder 或 serial"})"},
      {R"({"cmd":"show","id":"6","window_id":"w","lease_id":"l","placeholder":"__idle_1__"})",
       R"({"type":"result","id":"6","error":"缺少 window_id、lease_id、placeholder 或 serial"})"},
      {R"({"cmd":"show","id":"7","lease_id":"l","placeholder":"p","serial":"s"})",
       R"({"type":"result","id":"7","error":"缺少 window_id、lease_id、placeholder 或 serial"})"},
      {R"({"cmd":"show","id":"8","window_id":"w","placeholder":"p","serial":"s"})",
       R"({"type":"result","id":"8","error":"缺少 window_id、lease_id、placeholder 或 serial"})"},
      {R"({"cmd":"hide","id":"9","lease_id":"l"})",
       R"({"type":"result","id":"9","error":"缺少 window_id"})"},
      {R"({"cmd":"switch_serial","id":"10","serial":"s"})",
       R"({"type":"result","id":"10","error":"缺少 old_serial 或 serial"})"},
      {R"({"cmd":"switch_serial","id":"11","old_serial":"s"})",
       R"({"type":"result","id":"11","error":"缺少 old_serial 或 serial"})"},
      {R"({"cmd":"activate","id":"12","serial":"nobody"})",
       R"({"type":"result","id":"12","error":"窗口不存在: nobody"})"},
      {R"({"cmd":"activate","id":"13","window_id":"wid","serial":"nobody"})",
       R"({"type":"result","id":"13","error":"窗口不存在: wid"})"},
      {R"({"cmd":"close","id":"14","serial":"nobody"})",
       R"({"type":"result","id":"14","ok":true})"},
      {R"({"cmd":"refresh_icons","id":"15"})", R"({"type":"result","id":"15","ok":true})"},
      {R"({"cmd":"list"})", R"({"type":"result","ok":true,"data":[]})"},
      {R"({"CMD":"list","ID":"16","Extra":{"x":1}})",
       R"({"type":"result","id":"16","ok":true,"data":[]})"},
      {R"({"cmd":"foo","id":"a<b>&"})",
       R"({"type":"result","id":"a\u003cb\u003e\u0026","error":"未知命令: foo"})"},
      {"{\"cmd\":\"list\",\"id\":\"crlf\"}\r",
       R"({"type":"result","id":"crlf","ok":true,"data":[]})"},
      {R"({"cmd":"未知","id":"ü"})", R"({"type":"result","id":"ü","error":"未知命令: 未知"})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(host.child().writeLine(c.line));
    EXPECT_EQ(host.readLine(), c.want) << c.line;
  }
  // A failed hide/show/switch is logged as well, but missing fields are not failures of an
  // operation.
  EXPECT_FALSE(waitForFileContaining(host.logPath(), "Hide 失败", 100ms));
}

TEST(VistelHostCommands, UndecodableLinesGetNoReplyAndTheNextLineIsHandled) {
  HostFixture host;
  ASSERT_TRUE(host.startReady());
  const char* dropped[] = {
      "",
      "not json",
      R"({"cmd":"preload","id":"x","count":"3"})",
      R"({"cmd":"open","id":"x","params":{"a":1}})",
      R"(["list"])",
      R"({"cmd":"list","id":"x"} {"cmd":"list"})",
      "\x1a",  // Ctrl+Z: no end of input, however the system reads text
  };
  for (const char* line : dropped) {
    ASSERT_TRUE(host.child().writeLine(line));
    ASSERT_TRUE(host.child().writeLine(R"({"cmd":"list","id":"next"})"));
    EXPECT_EQ(host.readLine(), R"({"type":"result","id":"next","ok":true,"data":[]})") << line;
  }
  EXPECT_TRUE(waitForFileContaining(host.logPath(), "[IPC] 解析命令失败: ", 1s));
  EXPECT_TRUE(waitForFileContaining(host.logPath(), "[IPC] 命令: list id=next serial=", 1s));
}

TEST(VistelHostCommands, LastLineWithoutNewlineIsStillHandled) {
  HostFixture host;
  ASSERT_TRUE(host.startReady());
  ASSERT_TRUE(host.child().write(R"({"cmd":"foo","id":"tail"})"));
  host.child().closeStdin();
  EXPECT_EQ(host.readLine(), R"({"type":"result","id":"tail","error":"未知命令: foo"})");
  EXPECT_TRUE(host.child().waitEndOfOutput(5s));
  EXPECT_EQ(host.child().waitExit(5s), 0);
}

TEST(VistelHostCommands, HostKeepsRunningWhenTheParentStopsReading) {
  HostFixture host;
  ASSERT_TRUE(host.startReady());
  host.child().closeStdout();
  for (int i = 0; i < 20; ++i) host.child().writeLine(R"({"cmd":"list","id":"lost"})");
  EXPECT_FALSE(host.child().waitExit(300ms)) << "a closed output must not end the host";
  host.child().closeStdin();
  EXPECT_EQ(host.child().waitExit(5s), 0);
}

}  // namespace

// Window commands through the real vistel when no window can be made (no display here; on
// Windows no web engine runtime, with the SDK's own loader beside vistel.exe): every reply is the
// one the window operations give then, bound windows report their end, and the host stays up.
#include <gtest/gtest.h>

#include "tests/support/polling.h"
#include "tests/support/vistel_host.h"

namespace {

using namespace testing_support;
using vistel_test::HostFixture;

constexpr auto kCreationFailed = "[Window] webview.New 失败: 创建 webview 失败: ";

// A host that cannot make windows on this machine; "preload" waits only briefly for windows
// that will not come.
// The built program: on Windows, the one beside the SDK's loader.
HostFixture hostWithoutWindows() {
  return HostFixture(binPath("vistel"));
}

void withoutWindows(HostFixture& host) {
  host.options().unsetEnv.push_back("DISPLAY");
  host.options().unsetEnv.push_back("WAYLAND_DISPLAY");
  host.options().setEnv["VISTEL_TEST_PRELOAD_WAIT_MS"] = "200";
}

TEST(VistelHostNoWindow, BoundWindowsAnswerOkThenReportTheirEnd) {
  HostFixture host = hostWithoutWindows();
  withoutWindows(host);
  ASSERT_TRUE(host.startReady());
  struct Case {
    std::string line, reply, closed;
  } cases[] = {
      {R"({"cmd":"open","id":"o1","window_id":"w1","lease_id":"L1","serial":"s1"})",
       R"({"type":"result","id":"o1","ok":true})",
       R"({"type":"event","event":"window_closed","window_id":"w1","lease_id":"L1","serial":"s1"})"},
      {R"({"cmd":"open","id":"o2","serial":"s2"})", R"({"type":"result","id":"o2","ok":true})",
       R"({"type":"event","event":"window_closed","window_id":"s2","serial":"s2"})"},
      {R"({"cmd":"show","id":"v1","window_id":"w3","lease_id":"L3","placeholder":"__idle_9__",)"
       R"("serial":"s3","rect":{"x":10,"y":20,"w":800,"h":600}})",
       R"({"type":"result","id":"v1","ok":true})",
       R"({"type":"event","event":"window_closed","window_id":"w3","lease_id":"L3","serial":"s3"})"},
  };
  for (const auto& c : cases) {
    const auto id = nlohmann::json::parse(c.line)["id"].get<std::string>();
    EXPECT_EQ(host.request(c.line, id), c.reply) << c.line;
    auto closed = host.waitEvent("window_closed");
    ASSERT_TRUE(closed) << c.line;
    EXPECT_EQ(closed->dump(), nlohmann::json::parse(c.closed).dump()) << c.line;
  }
  EXPECT_TRUE(waitForFileContaining(host.logPath(), kCreationFailed, 5s));
#ifdef _WIN32
  // One line names the missing runtime and the engine's code, however many windows failed.
  const std::string missing =
      "[Window] 未安装 WebView2 运行时 (Microsoft Edge WebView2 Runtime)，窗口无法创建: "
      "CreateCoreWebView2EnvironmentWithOptions 0x80070002\n";
  EXPECT_TRUE(waitForFileContaining(host.logPath(), missing, 5s));
  const std::string log = testsupport::readAll(host.logPath());
  EXPECT_EQ(log.find(missing), log.rfind(missing)) << log;
#endif
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l"})", "l"),
            R"({"type":"result","id":"l","ok":true,"data":[]})");
}

TEST(VistelHostNoWindow, CommandsOnWindowsThatNeverCameAnswerExactly) {
  HostFixture host = hostWithoutWindows();
  withoutWindows(host);
  ASSERT_TRUE(host.startReady());
  struct Case {
    std::string line, reply;
  } cases[] = {
      {R"({"cmd":"preload","id":"p","count":2})", R"({"type":"result","id":"p","ok":true})"},
      {R"({"cmd":"preload","id":"p2","placeholders":["__idle_7__"]})",
       R"({"type":"result","id":"p2","ok":true})"},
      {R"({"cmd":"list","id":"l"})", R"({"type":"result","id":"l","ok":true,"data":[]})"},
      {R"({"cmd":"hide","id":"h","window_id":"w1","lease_id":"L1"})",
       R"({"type":"result","id":"h","error":"window_id w1 未活跃"})"},
      {R"({"cmd":"activate","id":"a","serial":"__idle_1__"})",
       R"({"type":"result","id":"a","error":"窗口不存在: __idle_1__"})"},
      {R"({"cmd":"switch_serial","id":"ss","old_serial":"s1","serial":"s2"})",
       R"({"type":"result","id":"ss","error":"窗口不存在: s1"})"},
      {R"({"cmd":"switch_serial","id":"ss2","old_serial":"s1","serial":"s1"})",
       R"({"type":"result","id":"ss2","error":"无效参数 old=s1 new=s1"})"},
      {R"({"cmd":"switch_session","id":"sn","window_id":"w1","lease_id":"L2","serial":"s1"})",
       R"({"type":"result","id":"sn","error":"窗口不存在: w1"})"},
      {R"({"cmd":"switch_session","id":"sn2","window_id":"w1","serial":"s1"})",
       R"({"type":"result","id":"sn2","error":"缺少 window_id、lease_id 或 serial"})"},
      {R"({"cmd":"close","id":"c","serial":"s1"})", R"({"type":"result","id":"c","ok":true})"},
      {R"({"cmd":"refresh_icons","id":"r"})", R"({"type":"result","id":"r","ok":true})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(host.child().writeLine(c.line));
    EXPECT_EQ(host.readLine(), c.reply) << c.line;
  }
  // Placeholders that could not be made are no device's windows: nothing is announced for them.
  EXPECT_TRUE(waitForFileContaining(host.logPath(), "[Window] 清理完成 serial=__idle_7__", 5s));
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l2"})", "l2"),
            R"({"type":"result","id":"l2","ok":true,"data":[]})");
  EXPECT_TRUE(host.events().empty()) << host.events().front().dump();
  EXPECT_TRUE(waitForFileContaining(host.logPath(), "[Window] Hide 失败: window_id w1 未活跃", 1s));

  EXPECT_EQ(host.request(R"({"cmd":"shutdown","id":"x"})", "x"),
            R"({"type":"result","id":"x","ok":true})");
  EXPECT_EQ(host.child().waitExit(5s), 0);
}

}  // namespace

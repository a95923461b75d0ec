// The host's life over its real stdin/stdout: start, ready line, end of input, shutdown.
#include <gtest/gtest.h>

#include "tests/support/vistel_host.h"

namespace {

using namespace testing_support;
using vistel_test::HostFixture;

// Closing stdin is the quiet way to stop the host: no reply is expected, so the test checks the
// end of output, the exit code, the elapsed time and the log line.
TEST(VistelHostLifecycle, ClosedInputGivesOneReadyLineAndExitZeroAfterHalfASecond) {
  HostFixture host;
  ASSERT_TRUE(host.start());
  EXPECT_EQ(host.readJson()["type"], "ready");
  // Taken before stdin is closed, so the measured span covers the host's whole wait and cannot
  // come out shorter than it.
  const auto closedAt = std::chrono::steady_clock::now();
  host.child().closeStdin();
  EXPECT_TRUE(host.child().waitEndOfOutput(5s)) << "only the ready line is written";
  auto status = host.child().waitExit(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  // Only a lower bound: 450 ms leaves 50 ms of slack under the half second, while the 5s waits
  // above cap the slow side.
  EXPECT_GE(std::chrono::steady_clock::now() - closedAt, 450ms);
  EXPECT_TRUE(waitForFileContaining(host.logPath(), "[Vistel] stdin 关闭，清理退出", 1s));
}

TEST(VistelHostLifecycle, ShutdownRepliesThenEndsOutputAndExitsZero) {
  HostFixture host;
  ASSERT_TRUE(host.startReady());
  host.child().writeLine(R"({"cmd":"shutdown","id":"s1"})");
  // Compared as raw text, so key order and spacing count too, which a parsed comparison would let
  // pass.
  EXPECT_EQ(host.readLine(), R"({"type":"result","id":"s1","ok":true})");
  // This clock starts once the reply has been read. Any delay in reading it shortens the measured
  // span, hence a looser bound than for closed input.
  const auto repliedAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(host.child().waitEndOfOutput(5s));
  auto status = host.child().waitExit(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - repliedAt, 400ms);
  EXPECT_TRUE(waitForFileContaining(host.logPath(), "[Vistel] 收到 shutdown 命令", 1s));
}

TEST(VistelHostLifecycle, LineOverOneMebibyteEndsTheCommandLoopLikeClosedInput) {
  HostFixture host;
  ASSERT_TRUE(host.startReady());
  // The id alone is 1,048,576 bytes; with the 20 bytes before it and the 2 after, the line is over
  // the limit even without its newline.
  std::string huge = R"({"cmd":"list","id":")" + std::string(1 << 20, 'x') + "\"}";
  host.child().writeLine(huge);
  // The host must stop reading: nothing it is sent afterwards gets an answer.
  host.child().writeLine(R"({"cmd":"list","id":"after"})");
  EXPECT_TRUE(host.child().waitEndOfOutput(5s));
  auto status = host.child().waitExit(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(waitForFileContaining(host.logPath(), "[IPC] stdin 已关闭", 1s));
}

TEST(VistelHostLifecycle, LineJustUnderOneMebibyteIsStillHandled) {
  HostFixture host;
  ASSERT_TRUE(host.startReady());
  const std::string prefix = R"({"cmd":"list","id":")";
  const std::string suffix = "\"}";
  // With its "\r" the line is one byte short of 1 MiB; the "\n" then fills the buffer exactly.
  const size_t idLength = (1 << 20) - 2 - prefix.size() - suffix.size();
  // Here idLength is 1048576 - 2 - 20 - 2 = 1048552, so the JSON takes 1048574 bytes, "\r" makes
  // 1048575 and "\n" 1048576. The terminator is spelled out because the count depends on both of
  // its bytes.
  host.child().write(prefix + std::string(idLength, 'y') + suffix + "\r\n");
  auto reply = host.readJson();
  // The full length coming back shows that the long id was not cut on the way.
  EXPECT_EQ(reply["id"].get<std::string>().size(), idLength);
  EXPECT_EQ(reply["ok"], true);
}

TEST(VistelHostLifecycle, StartsAndAnswersWithoutADisplay) {
  HostFixture host;
  host.options().unsetEnv.push_back("DISPLAY");
  host.options().unsetEnv.push_back("WAYLAND_DISPLAY");
  ASSERT_TRUE(host.startReady());
  host.child().writeLine(R"({"cmd":"list","id":"l"})");
  EXPECT_EQ(host.readLine(), R"({"type":"result","id":"l","ok":true,"data":[]})");
  host.child().closeStdin();
  EXPECT_EQ(host.child().waitExit(5s), 0);
}

TEST(VistelHostLifecycle, LogsStartWithPidAndHttpPortInTheDataDirectory) {
  HostFixture host;
  ASSERT_TRUE(host.startReady());
  auto log = waitForFileContaining(host.logPath(), "[HTTP] 服务启动 :", 5s);
  ASSERT_TRUE(log);
  // The log was read once the HTTP line had appeared, so this also requires the PID line to be
  // written by then.
  EXPECT_NE(log->find("[Vistel] 后台进程启动 PID=" + std::to_string(host.child().pid())),
            std::string::npos);
  // Every line starts with the local time to the microsecond: "YYYY/MM/DD hh:mm:ss.uuuuuu ".
  const std::string first = log->substr(0, log->find('\n'));
  const std::string shape = "dddd/dd/dd dd:dd:dd.dddddd [Vistel]";
  // Must stop the test when it fails, because the loop below indexes first up to the length of
  // shape.
  ASSERT_GE(first.size(), shape.size()) << first;
  for (size_t i = 0; i < shape.size(); ++i) {
    // A 'd' in shape stands for any digit and other characters for themselves; this works because
    // "[Vistel]" has no lowercase d.
    if (shape[i] == 'd') {
      EXPECT_TRUE(first[i] >= '0' && first[i] <= '9') << first;
    } else {
      EXPECT_EQ(first[i], shape[i]) << first;
    }
  }
  EXPECT_GT(host.httpPort(), 0);
}

// The data folder, named by ORVANE_DATA_DIR or found in the user's configuration folder, may
// carry any name a user may have (Chinese user names among them).
TEST(VistelHostLifecycle, LogGoesToTheDataFolderWhateverItsName) {
  TempDir root;
  struct Case {
    // An empty dataDir selects the configuration folder route; log is the path where the file must
    // then appear.
    std::string dataDir, configDir, log;
  } cases[] = {
      {root.path() + "/数据 Ünï", "", root.path() + "/数据 Ünï/logs/vistel.log"},
      {"", root.path() + "/用户 张伟/Roaming",
       root.path() + "/用户 张伟/Roaming/orvane_localhost_8081/logs/vistel.log"},
  };
  for (const auto& c : cases) {
    HostFixture host;
    if (c.dataDir.empty()) {
      // Both steps matter: erase drops a value set through the options, and unsetEnv keeps one
      // inherited from the test's own environment from reaching the host.
      host.options().setEnv.erase("ORVANE_DATA_DIR");
      host.options().unsetEnv.push_back("ORVANE_DATA_DIR");
    } else {
      host.options().setEnv["ORVANE_DATA_DIR"] = c.dataDir;
    }
    if (!c.configDir.empty()) vistel_test::redirectUserConfigDir(host.options(), c.configDir);
    ASSERT_TRUE(host.startReady()) << c.log;
    EXPECT_TRUE(waitForFileContaining(c.log, "[HTTP] 服务启动 :", 5s)) << c.log;
    host.child().closeStdin();
    EXPECT_EQ(host.child().waitExit(5s), 0) << c.log;
  }
}

TEST(VistelHostLifecycle, DataDirectoryWithBlanksAroundIsTrimmed) {
  HostFixture host;
  host.options().setEnv["ORVANE_DATA_DIR"] = "  " + host.dataDir() + " \t";
  ASSERT_TRUE(host.startReady());
  EXPECT_TRUE(waitForFileContaining(host.logPath(), "后台进程启动", 5s));
}

}  // namespace

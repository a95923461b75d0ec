// Windows that lose their page's web process, or are destroyed by another X client, while
// vistel keeps running.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/vistel_host.h"
#include "tests/support/window_probe.h"

namespace {

using namespace window_probe;
using vistel_test::HostFixture;

// A file that can't be opened gives an empty string, not an error. childrenOf relies on this: a
// process that ends between the listing and the read yields no parentheses and is passed over.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Processes whose parent is pid, with their command names.
std::vector<std::pair<pid_t, std::string>> childrenOf(pid_t pid) {
  std::vector<std::pair<pid_t, std::string>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readText(entry.path().string() + "/stat");
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // first "(" and the last ")" bound it. From "42 (a b) c) S 7" the name is "a b) c", and the
    // text from close + 2 starts at the state: "S 7".
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    // A zombie keeps its entry until its parent collects it. It is left out because there is
    // nothing left in it to kill.
    if (parent == pid && state != "Z") {
      found.emplace_back(std::stoi(name), stat.substr(open + 1, close - open - 1));
    }
  }
  return found;
}

class VistelRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    host.options().setEnv["VISTEL_TEST_POOL_WATCH_MS"] = "300";
    // The name comes off the unset list before it gets a value, so the two settings don't
    // contradict each other. Both are made here because each test calls startReady only after
    // SetUp.
    std::erase(host.options().unsetEnv, std::string("ORVANE_WSRELAY_PORT"));
    host.options().setEnv["ORVANE_WSRELAY_PORT"] = "9";
  }

  std::string log() const { return readText(host.logPath()); }
  // Reads the whole log again every 50 ms, so a line written before the call counts as well. The
  // text searched for must therefore be specific to the awaited step.
  bool waitLog(const std::string& needle, std::chrono::milliseconds timeout = 40s) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (log().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Preloads one placeholder, waits for its page and shows it as w1 / L1 / dev1.
  std::string showOne() {
    // The checks in this helper are EXPECT because ASSERT can't be used in a function that returns
    // a value. When no window_ready comes, the empty handle tells the caller to stop.
    EXPECT_EQ(host.request(R"({"cmd":"preload","id":"p","count":1})", "p", 30s),
              R"({"type":"result","id":"p","ok":true})");
    EXPECT_TRUE(waitLog("ServeWindow 返回(placeholder) serial=__idle_1__")) << log();
    EXPECT_EQ(host.request(R"({"cmd":"show","id":"s","window_id":"w1","lease_id":"L1",)"
                           R"("placeholder":"__idle_1__","serial":"dev1",)"
                           R"("rect":{"x":50,"y":50,"w":400,"h":600}})",
                           "s"),
              R"({"type":"result","id":"s","ok":true})");
    auto ready = host.waitEvent("window_ready", 20s);
    if (!ready) return "";
    const std::string hwnd = (*ready)["hwnd"];
    EXPECT_TRUE(waitMapState(hwnd, "viewable"));
    return hwnd;
  }

  bool noWindowClosed() const {
    for (const auto& e : host.events()) {
      // An event without an "event" key reads as empty text and so counts as some other event.
      if (e.value("event", "") == "window_closed") return false;
    }
    return true;
  }

  HostFixture host;
};

TEST_F(VistelRecovery, KilledWebProcessReloadsTheBoundPage) {
  ASSERT_TRUE(host.startReady());
  const std::string hwnd = showOne();
  ASSERT_FALSE(hwnd.empty());

  int killed = 0;
  for (const auto& [pid, name] : childrenOf(host.child().pid())) {
    // Linux keeps at most 15 characters of a command name, so a longer one ending in "WebProcess"
    // can lose its last letter. The shortened text matches both forms.
    if (name.find("WebProces") == std::string::npos) continue;
    ::kill(pid, SIGKILL);
    ++killed;
  }
  // Stops here if nothing was killed, as the waits below would otherwise each run for their full
  // 40 s. Only direct children of the host are searched.
  ASSERT_GT(killed, 0) << "no web process found";

  // The window loads its device page again under its binding, and the page is served bound.
  EXPECT_TRUE(waitLog("web 进程已退出(crashed)，重新加载页面: window_id=w1 serial=dev1")) << log();
  EXPECT_TRUE(waitLog("ServeWindow 收到请求 window_id=w1 serial=dev1")) << log();
  EXPECT_TRUE(waitLog("ServeWindow 返回 serial=dev1")) << log();
  // The handle dates from before the kill, so this shows that the window itself outlived its
  // page's process.
  EXPECT_EQ(geometry(hwnd).state, "viewable");
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l"})", "l"),
            R"({"type":"result","id":"l","ok":true,"data":["dev1"]})");
  EXPECT_TRUE(noWindowClosed());
  // Its lease still rules it.
  EXPECT_EQ(host.request(R"({"cmd":"hide","id":"h","window_id":"w1","lease_id":"L1"})", "h"),
            R"({"type":"result","id":"h","ok":true})");
  // A hidden window must be "unmapped", not gone: hide takes it off the screen without destroying
  // it.
  EXPECT_TRUE(waitMapState(hwnd, "unmapped"));
}

TEST_F(VistelRecovery, WindowDestroyedByAnotherClientIsOnlyReportedClosed) {
  ASSERT_TRUE(host.startReady());
  const std::string hwnd = showOne();
  ASSERT_FALSE(hwnd.empty());
  // A foreign XDestroyWindow, as another X client may do it.
  EXPECT_EQ(std::system(("xdotool windowclose " + hwnd).c_str()), 0);
  auto closed = host.waitEvent("window_closed", 20s);
  ASSERT_TRUE(closed) << log();
  // The event must carry the binding that showOne made, not the placeholder the window started as.
  EXPECT_EQ((*closed)["window_id"], "w1");
  EXPECT_EQ((*closed)["lease_id"], "L1");
  EXPECT_EQ((*closed)["serial"], "dev1");
  // The process carries on: it answers, and the pool gets its placeholder back.
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l"})", "l"),
            R"({"type":"result","id":"l","ok":true,"data":[]})");
  EXPECT_TRUE(waitLog("[Window] PoolWatcher: 检测到 1 个 placeholder 缺失，重建 [__idle_1__]"));
  EXPECT_TRUE(waitLog("[Window] idle 加入 pool 当前=1/1 placeholder=__idle_1__"));
  // Checked last, so it covers the whole sequence above: no exit status within 100 ms means that
  // the process still runs.
  EXPECT_FALSE(host.child().waitExit(100ms).has_value());
}

}  // namespace

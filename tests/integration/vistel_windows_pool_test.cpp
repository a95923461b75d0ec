// The placeholder pool and the lease operations through vistel's own stdin, with real windows
// checked from outside through the display system.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "tests/support/polling.h"
#include "tests/support/vistel_host.h"
#include "tests/support/window_probe.h"

namespace {

using namespace window_probe;
using vistel_test::HostFixture;

std::string ok(const std::string& id) {
  return R"({"type":"result","id":")" + id + R"(","ok":true})";
}
std::string error(const std::string& id, const std::string& text) {
  return R"({"type":"result","id":")" + id + R"(","error":")" + text + R"("})";
}
std::string listed(const std::string& id, const std::string& items) {
  return R"({"type":"result","id":")" + id + R"(","ok":true,"data":[)" + items + "]}";
}

class VistelPool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    host.options().setEnv["VISTEL_TEST_POOL_WATCH_MS"] = "300";
    // Placeholder pages are served only with a relay port; nothing listens on this one.
    auto& unset = host.options().unsetEnv;
    std::erase(unset, std::string("ORVANE_WSRELAY_PORT"));
    host.options().setEnv["ORVANE_WSRELAY_PORT"] = "9";
    host.options().setEnv["VISTEL_TEST_SHOW_FALLBACK_MS"] = "500";
  }

  // For what only the real page in a real engine does (on Windows, Chromium behind the loader);
  // false where the build has no such vistel.
  bool usePageHost() {
    if (vistel_test::pageHostProgram().empty()) return false;
    host.setProgram(vistel_test::pageHostProgram());
    return true;
  }

  std::string log() const {
    std::ifstream in(host.logPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t count(const std::string& needle) const {
    const std::string text = log();
    size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  bool waitLog(const std::string& needle, std::chrono::milliseconds timeout = 40s) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (log().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Page requests the page server has answered so far.
  size_t pageLoads() const { return count("[HTTP] ServeWindow 收到请求"); }

  void preload(int n) {
    ASSERT_EQ(
        host.request(R"({"cmd":"preload","id":"p","count":)" + std::to_string(n) + "}", "p", 30s),
        ok("p"));
  }

  // Shows a pooled placeholder and returns the window_ready event.
  nlohmann::json show(const std::string& windowId, const std::string& lease,
                      const std::string& placeholder, const std::string& serial,
                      const std::string& rect = "") {
    std::string line = R"({"cmd":"show","id":"s","window_id":")" + windowId + R"(","lease_id":")" +
                       lease + R"(","placeholder":")" + placeholder + R"(","serial":")" + serial +
                       "\"";
    if (!rect.empty()) line += R"(,"rect":)" + rect;
    EXPECT_EQ(host.request(line + "}", "s"), ok("s"));
    auto ready = host.waitEvent("window_ready", 20s);
    if (!ready) {
      ADD_FAILURE() << "no window_ready for " << windowId << "\n" << log();
      return {};
    }
    EXPECT_EQ((*ready)["window_id"], windowId);
    EXPECT_EQ((*ready)["lease_id"], lease);
    EXPECT_EQ((*ready)["serial"], serial);
    return *ready;
  }

  std::vector<std::string> events(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& e : host.events()) {
      if (e.value("event", "") == name) found.push_back(e.dump());
    }
    return found;
  }

  // The pooled windows once there are count of them: a window's title reaches the X server a
  // moment after the host reports the window ready.
  std::vector<std::pair<std::string, std::string>> pooledWindows(size_t count) const {
    std::vector<std::pair<std::string, std::string>> pooled;
    testsupport::eventually([&] {
      pooled = windowsTitled("Vistel - __idle_");
      return pooled.size() == count;
    });
    return pooled;
  }

  HostFixture host;
};

TEST_F(VistelPool, PreloadShowHideAndStaleLeases) {
  ASSERT_TRUE(host.startReady());
  preload(3);
  EXPECT_TRUE(waitLog("[Window] Preload 就绪 placeholder=3/3")) << log();
  EXPECT_NE(log().find("[Window] Preload target=3 当前池=0 新增=3 缩减=0"), std::string::npos);
  auto pooled = pooledWindows(3);
  ASSERT_EQ(pooled.size(), 3u) << describeAll();
#ifndef _WIN32
  // Each pooled page paints once out of sight, then its window is hidden again (the page says
  // when it is ready; the engine's double on Windows runs no page).
  EXPECT_TRUE(testsupport::eventually([&] { return count("[Window] 隐藏预绘制完成") == 3; }, 40s))
      << log();
#endif
  for (const auto& [hwnd, title] : pooled) EXPECT_EQ(geometry(hwnd).state, "unmapped") << title;
  // Every placeholder page has loaded before the show (the machine may be slow to start them).
  for (const char* name : {"__idle_1__", "__idle_2__", "__idle_3__"}) {
    ASSERT_TRUE(waitLog(std::string("ServeWindow 返回(placeholder) serial=") + name)) << log();
  }
  const size_t loadsBefore = pageLoads();

  // A pooled placeholder becomes visible at the requested place without loading a page.
  auto ready = show("w1", "L1", "__idle_2__", "dev1", R"({"x":100,"y":100,"w":800,"h":600})");
  const std::string hwnd = ready.value("hwnd", "");
  ASSERT_TRUE(waitMapState(hwnd, "viewable")) << log();
  const auto g = geometry(hwnd);
  EXPECT_EQ((std::vector<int>{g.x, g.y, g.width, g.height}),
            (std::vector<int>{100, 100, 800, 600}));
  EXPECT_EQ(title(hwnd), "Vistel - __idle_2__");
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l"})", "l"), listed("l", R"("dev1")"));

  // A second show under the same window id is refused and leaves the pool as it was.
  EXPECT_EQ(host.request(R"({"cmd":"show","id":"dup","window_id":"w1","lease_id":"L9",)"
                         R"("placeholder":"__idle_1__","serial":"dev9"})",
                         "dup"),
            error("dup", "window_id w1 已活跃"));

  // A stale hide changes nothing.
  EXPECT_EQ(host.request(R"({"cmd":"hide","id":"h0","window_id":"w1","lease_id":"old"})", "h0"),
            ok("h0"));
  EXPECT_TRUE(waitLog("[Window] 忽略过期 Hide: window_id=w1 lease=old current=L1"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(geometry(hwnd).state, "viewable");
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l"})", "l"), listed("l", R"("dev1")"));

  // The current lease hides it back into the pool.
  EXPECT_EQ(host.request(R"({"cmd":"hide","id":"h1","window_id":"w1","lease_id":"L1"})", "h1"),
            ok("h1"));
  EXPECT_TRUE(waitMapState(hwnd, "unmapped"));
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l"})", "l"), listed("l", ""));
  EXPECT_EQ(host.request(R"({"cmd":"hide","id":"h2","window_id":"w1","lease_id":"L1"})", "h2"),
            error("h2", "window_id w1 未活跃"));

  // Shown again without a rectangle: centred by the default rule on the 1920x1080 screen.
  auto again = show("w2", "L2", "__idle_2__", "dev2");
  EXPECT_EQ(again.value("hwnd", ""), hwnd);
  ASSERT_TRUE(waitMapState(hwnd, "viewable"));
  const auto centred = geometry(hwnd);
  EXPECT_EQ((std::vector<int>{centred.x, centred.y, centred.width, centred.height}),
            (std::vector<int>{732, 135, 455, 810}));
  EXPECT_EQ(pageLoads(), loadsBefore) << "show loaded a page";
  EXPECT_TRUE(events("window_closed").empty());
}

// A pooled window paints its page once out of sight before its first show; a show before that
// has ended still puts the window, fully opaque and focusable, where the show asks.
TEST_F(VistelPool, PooledPagePaintsOnceOutOfSightAndTheShowFindsItInPlace) {
  // The page says when it is ready.
  if (!usePageHost()) GTEST_SKIP() << "no vistel with a real engine";
  ASSERT_TRUE(host.startReady());
  preload(2);
  EXPECT_TRUE(waitLog("[Window] idle 页面就绪，隐藏预绘制")) << log();
  // The second window's show may come while its page is still painting out of sight.
  for (const auto& [windowId, placeholder, rect] :
       std::vector<std::tuple<std::string, std::string, std::vector<int>>>{
           {"w1", "__idle_2__", {60, 80, 400, 700}}, {"w2", "__idle_1__", {500, 90, 420, 720}}}) {
    auto ready =
        show(windowId, "L-" + windowId, placeholder, "dev-" + windowId,
             R"({"x":)" + std::to_string(rect[0]) + R"(,"y":)" + std::to_string(rect[1]) +
                 R"(,"w":)" + std::to_string(rect[2]) + R"(,"h":)" + std::to_string(rect[3]) + "}");
    const std::string hwnd = ready.value("hwnd", "");
    ASSERT_TRUE(waitMapState(hwnd, "viewable")) << placeholder << "\n" << log();
    EXPECT_TRUE(testsupport::eventually([&] {
      const auto g = geometry(hwnd);
      return std::vector<int>{g.x, g.y, g.width, g.height} == rect;
    })) << placeholder
        << "\n"
        << log();
    EXPECT_TRUE(opaque(hwnd)) << placeholder;
    // Still shown once any painting out of sight has ended.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(geometry(hwnd).state, "viewable") << placeholder << "\n" << log();
  }
  // A hide waits for the page to blank its picture on screen: the page answers in time.
  EXPECT_EQ(host.request(R"({"cmd":"hide","id":"h","window_id":"w1","lease_id":"L-w1"})", "h"),
            ok("h"));
  EXPECT_TRUE(waitLog("[Window] Hide: device=dev-w1")) << log();
  EXPECT_EQ(count("清空画面未确认"), 0u) << log();
}

TEST_F(VistelPool, SwitchSerialAndSessionKeepTheWindow) {
  ASSERT_TRUE(host.startReady());
  preload(2);
  const std::string hwnd = show("dev1", "L1", "__idle_1__", "dev1").value("hwnd", "");
  ASSERT_FALSE(hwnd.empty());
  // The pooled pages load in their own time: counted once both are in.
  ASSERT_TRUE(waitLog("ServeWindow 收到请求 window_id=__idle_1__") &&
              waitLog("ServeWindow 收到请求 window_id=__idle_2__"));
  const size_t loadsBefore = pageLoads();

  struct Case {
    std::string command, want;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"switch_serial","id":"x","old_serial":"dev1","serial":"dev1"})",
       error("x", "无效参数 old=dev1 new=dev1")},
      {R"({"cmd":"switch_serial","id":"x","old_serial":"nope","serial":"dev2"})",
       error("x", "窗口不存在: nope")},
      {R"({"cmd":"switch_serial","id":"x","old_serial":"dev1","serial":"dev2"})", ok("x")},
      {R"({"cmd":"list","id":"x"})", listed("x", R"("dev2")")},
      // Re-keyed under the new serial; the window id and lease stay.
      {R"({"cmd":"switch_session","id":"x","window_id":"dev2","old_lease_id":"L0",)"
       R"("lease_id":"L2","serial":"dev3"})",
       error("x", "过期租约: window_id=dev2 lease=L0 current=L1")},
      {R"({"cmd":"switch_session","id":"x","window_id":"gone","lease_id":"L2","serial":"dev3"})",
       error("x", "窗口不存在: gone")},
      {R"({"cmd":"switch_session","id":"x","window_id":"dev2","old_lease_id":"L1",)"
       R"("lease_id":"L2","serial":"dev3"})",
       ok("x")},
      {R"({"cmd":"list","id":"x"})", listed("x", R"("dev3")")},
      {R"({"cmd":"hide","id":"x","window_id":"dev2","lease_id":"L1"})", ok("x")},
      {R"({"cmd":"list","id":"x"})", listed("x", R"("dev3")")},
  };
  for (const auto& c : cases) EXPECT_EQ(host.request(c.command, "x"), c.want) << c.command;
  EXPECT_EQ(geometry(hwnd).state, "viewable");
  EXPECT_EQ(pageLoads(), loadsBefore) << "a switch loaded a page";

  // Close by serial: back to the pool with a blank page, hidden; no event for it.
  EXPECT_EQ(host.request(R"({"cmd":"close","id":"c","serial":"dev3"})", "c"), ok("c"));
  EXPECT_TRUE(waitMapState(hwnd, "unmapped"));
  EXPECT_TRUE(waitLog("[Window] 放回池，当前池大小=2/2: dev3")) << log();
  EXPECT_EQ(host.request(R"({"cmd":"close","id":"c2","serial":"dev3"})", "c2"), ok("c2"));
  EXPECT_TRUE(waitLog("[Window] Close: serial=dev3 未找到活跃窗口"));
  // And a later show of its placeholder makes it visible without loading a page.
  EXPECT_EQ(show("w5", "L5", "__idle_1__", "dev5").value("hwnd", ""), hwnd);
  EXPECT_TRUE(waitMapState(hwnd, "viewable"));
  EXPECT_EQ(pageLoads(), loadsBefore);
  EXPECT_TRUE(events("window_closed").empty());
}

TEST_F(VistelPool, ShowWithoutAPooledPlaceholderCreatesTheWindow) {
  ASSERT_TRUE(host.startReady());
  auto ready = show("w1", "L1", "__idle_7__", "dev1", R"({"x":10,"y":20,"w":400,"h":700})");
  const std::string hwnd = ready.value("hwnd", "");
  ASSERT_TRUE(waitMapState(hwnd, "viewable"));
  const auto g = geometry(hwnd);
  EXPECT_EQ((std::vector<int>{g.x, g.y, g.width, g.height}), (std::vector<int>{10, 20, 400, 700}));
  EXPECT_TRUE(waitLog("[Window] Show 兜底已启动: placeholder=__idle_7__ device=dev1"));
  // The page asks for the bound window and is given its rectangle in its params.
  EXPECT_TRUE(waitLog("ServeWindow 收到请求 window_id=w1 serial=dev1")) << log();
  // With no pool target, hiding destroys the window and announces nothing.
  EXPECT_EQ(host.request(R"({"cmd":"hide","id":"h","window_id":"w1","lease_id":"L1"})", "h"),
            ok("h"));
  EXPECT_TRUE(waitMapState(hwnd, "gone"));
  EXPECT_TRUE(waitLog("[Window] Hide: poolTarget=0，销毁窗口 placeholder=__idle_7__"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l"})", "l"), listed("l", ""));
  EXPECT_TRUE(events("window_closed").empty());
}

TEST_F(VistelPool, PreloadShrinksThePoolAndTheWatcherRefillsIt) {
  ASSERT_TRUE(host.startReady());
  preload(3);
  ASSERT_EQ(pooledWindows(3).size(), 3u);
  ASSERT_EQ(host.request(R"({"cmd":"preload","id":"p1","placeholders":["__idle_1__"]})", "p1"),
            ok("p1"));
  EXPECT_TRUE(waitLog("[Window] Preload target=1 当前池=1 新增=0 缩减=2")) << log();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (windowsTitled("Vistel - __idle_").size() != 1 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  auto left = windowsTitled("Vistel - __idle_");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].second, "Vistel - __idle_1__");

  // A placeholder closed from outside comes back at the next watcher tick.
  requestClose(left[0].first);
  EXPECT_TRUE(waitLog("[Window] PoolWatcher: 检测到 1 个 placeholder 缺失，重建 [__idle_1__]"))
      << log();
  EXPECT_TRUE(waitLog("[Window] idle 加入 pool 当前=1/1 placeholder=__idle_1__"));
  auto refilled = windowsTitled("Vistel - __idle_");
  ASSERT_EQ(refilled.size(), 1u);
  EXPECT_NE(refilled[0].first, left[0].first);
  EXPECT_TRUE(events("window_closed").empty());
}

TEST_F(VistelPool, PageCloseButtonReturnsTheWindowToThePool) {
  if (!usePageHost()) GTEST_SKIP() << "no vistel with a real engine";
  ASSERT_TRUE(host.startReady());
  preload(1);
  ASSERT_TRUE(waitLog("ServeWindow 返回(placeholder) serial=__idle_1__")) << log();
  auto ready = show("w1", "L1", "__idle_1__", "dev1", R"({"x":200,"y":100,"w":500,"h":700})");
  const std::string hwnd = ready.value("hwnd", "");
  ASSERT_TRUE(waitMapState(hwnd, "viewable"));
  // The close button sits at the right end of the page's 36-pixel title bar.
  const auto g = geometry(hwnd);
  const int x = g.x + g.width - 22, y = g.y + 19;
  const auto until = std::chrono::steady_clock::now() + 40s;
  std::optional<nlohmann::json> closed;
  while (!closed && std::chrono::steady_clock::now() < until) {
    xTool("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    closed = host.waitEvent("window_closed", 1s);
  }
  ASSERT_TRUE(closed) << log();
  EXPECT_EQ((*closed)["window_id"], "w1");
  EXPECT_EQ((*closed)["lease_id"], "L1");
  EXPECT_EQ((*closed)["serial"], "dev1");
  EXPECT_TRUE(waitMapState(hwnd, "unmapped"));
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l"})", "l"), listed("l", ""));
  // Back in the pool: the same window serves the next show.
  EXPECT_EQ(show("w2", "L2", "__idle_1__", "dev2").value("hwnd", ""), hwnd);
}

}  // namespace

namespace {

TEST_F(VistelPool, ActivatingADeviceWindowGivesItAudioFocus) {
  ASSERT_TRUE(host.startReady());
  preload(2);
  show("w1", "L1", "__idle_1__", "dev1", R"({"x":0,"y":0,"w":400,"h":600})");
  show("w2", "L2", "__idle_2__", "dev2", R"({"x":500,"y":0,"w":400,"h":600})");
  // w2 came to the front last.
  const auto until = std::chrono::steady_clock::now() + 10s;
  std::optional<nlohmann::json> focused;
  while (std::chrono::steady_clock::now() < until) {
    focused = host.waitEvent("large_focused", 1s);
    if (focused && (*focused)["window_id"] == "w2") break;
  }
  ASSERT_TRUE(focused && (*focused)["window_id"] == "w2") << log();

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(host.request(R"({"cmd":"activate","id":"a","window_id":"w1"})", "a"), ok("a"));
  auto moved = host.waitEvent("large_focused", 5s);
  ASSERT_TRUE(moved) << log();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ((*moved)["window_id"], "w1");
  EXPECT_EQ((*moved)["lease_id"], "L1");
  EXPECT_EQ((*moved)["serial"], "dev1");
}

}  // namespace

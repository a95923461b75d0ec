// Real windows under the test's X display, driven through the WindowManager directly.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/vistel/window_test_support.h"
#include "vistel/windows/rect.h"

namespace vistel {
namespace {

using namespace window_test;

// Opens windows through a WindowManager and checks the outcome from several sides: events captured
// by ipc, the log, reports the page sends to the test server, and the X server's view of the
// window. A fixture test first calls start with the page's script, then usually Open or
// openAndWaitReady, and takes the window handle from the window_ready event to query X. Windows
// mostly live on threads of their own, so results are awaited with waitEvent, waitReport or
// waitUntil before anything is counted or compared. Two tests enter a WindowInfo in the manager's
// shared state by hand, to reach states that Open alone would not give them.
class WindowThreadTest : public WindowTestBase {};

TEST_F(WindowThreadTest, BoundWindowStaysHiddenUntilPageIsReady) {
  // The page says ready only once the test has looked at the hidden window.
  start(R"(
    await report({phase: 'loaded', href: location.href});
    await sleep(1500);
    await window.__goReady();
  )");
  // The first three values come back as window_id, lease_id and serial in the event below. The
  // space, & and = in the serial would each change the query string if they went into the page's
  // address as they are.
  WindowParams p{"w1", "lease1", "dev 1&x=y", "", "", "", "", ""};
  ASSERT_TRUE(manager->Open(p).has_value());
  auto loaded = server->waitReport("loaded");
  ASSERT_TRUE(loaded) << log.text();
  // The identifiers arrive escaped: a serial cannot add query parameters.
  EXPECT_NE(loaded->find("window_id=w1&serial=dev+1%26x%3Dy"), std::string::npos) << *loaded;

  // The handle comes from the registry because no window_ready has been sent yet that could carry
  // it.
  const auto handle = registered("w1")->hwnd.load();
  ASSERT_NE(handle, 0u);
  // These checks must finish within the page's 1500 ms sleep, while the window exists in X but is
  // not yet viewable.
  auto before = queryXWindow(handle);
  EXPECT_TRUE(before.exists);
  EXPECT_FALSE(before.viewable);
  EXPECT_TRUE(ipc.events("window_ready").empty());

  auto ready = ipc.waitEvent("window_ready", 20s);
  ASSERT_TRUE(ready) << log.text();
  EXPECT_EQ(ready->value("window_id", ""), "w1");
  EXPECT_EQ(ready->value("lease_id", ""), "lease1");
  EXPECT_EQ(ready->value("serial", ""), "dev 1&x=y");
  EXPECT_EQ(hwndOf(*ready), handle);
  EXPECT_TRUE(waitUntil([&] { return queryXWindow(handle).viewable; }, 5s));
  // The logged reason tells the page's own call from the fall-back, which logs a different one.
  EXPECT_TRUE(log.contains("原因=前端__goReady")) << log.text();
  EXPECT_TRUE(log.contains("[Window] 所有 Bind 注册完成: dev 1&x=y idle=false"));
}

TEST_F(WindowThreadTest, FallbackShowsWindowOnceDespiteRepeatedReady) {
  // Ready twice, racing the fall-back: one window_ready all the same.
  start(R"(
    await window.__goReady();
    await window.__goReady();
    await report('done');
  )",
        300);
  auto ready = openAndWaitReady("dev1");
  ASSERT_TRUE(ready) << log.text();
  ASSERT_TRUE(server->waitReport("done"));
  // The report proves that both ready calls have been answered. The wait then leaves time for a
  // late second event, which a count taken at once would miss.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(ipc.events("window_ready").size(), 1u);
  EXPECT_TRUE(queryXWindow(hwndOf(*ready)).viewable);
}

TEST_F(WindowThreadTest, FallbackShowsWindowWhosePageNeverSaysReady) {
  start("await report('loaded');", 300);
  auto ready = openAndWaitReady("dev1");
  ASSERT_TRUE(ready) << log.text();
  // The page never calls __goReady, so this reason shows that the timer alone brought the window
  // up.
  EXPECT_TRUE(log.contains("原因=2秒超时保险")) << log.text();
  EXPECT_TRUE(waitUntil([&] { return queryXWindow(hwndOf(*ready)).viewable; }, 5s));
}

TEST_F(WindowThreadTest, PlacesWindowByInjectedRectOrDefault) {
  start("await window.__goReady();");
  auto placed = openAndWaitReady("dev1", R"({"rect":{"x":100,"y":120,"w":400,"h":600}})");
  // Only the width differs, 40 instead of 400, yet the whole rect gives way to the default,
  // position and height included.
  auto narrow = openAndWaitReady("dev2", R"({"rect":{"x":100,"y":120,"w":40,"h":600}})");
  ASSERT_TRUE(placed && narrow) << log.text();
  // The qualification is needed: the local variable is already in scope in its own initialiser and
  // hides the function.
  const auto defaultRect = vistel::defaultRect();
  struct Case {
    const char* name;
    unsigned long handle;
    int x, y, w, h;
  } cases[] = {
      {"injected rect", hwndOf(*placed), 100, 120, 400, 600},
      {"too narrow: default", hwndOf(*narrow), defaultRect.x, defaultRect.y, defaultRect.w,
       defaultRect.h},
  };
  for (const auto& c : cases) {
    XWindowState s;
    // Placement may settle after window_ready, so X is polled. The result is ignored on purpose: s
    // keeps the last sample, and after a timeout the comparison below prints the numbers actually
    // seen.
    waitUntil(
        [&] {
          s = queryXWindow(c.handle);
          return s.viewable && s.x == c.x && s.y == c.y;
        },
        5s);
    EXPECT_EQ(std::vector<int>({s.x, s.y, s.width, s.height}),
              std::vector<int>({c.x, c.y, c.w, c.h}))
        << c.name;
  }
  EXPECT_TRUE(log.contains("[Window] 使用主程序注入的 rect (100,120,400,600): dev1"));
}

TEST_F(WindowThreadTest, ListShowsSerialsAndCloseAllReportsEachWindowClosed) {
  start("await window.__goReady();");
  ASSERT_TRUE(openAndWaitReady("dev1"));
  ASSERT_TRUE(openAndWaitReady("dev2"));
  auto serials = manager->List();
  // Sorted because the test does not rely on the order in which List returns the serials.
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, std::vector<std::string>({"dev1", "dev2"}));

  manager->CloseAll();
  manager->CloseAll();  // a second round fires nothing twice
  ASSERT_TRUE(ipc.waitEvent("window_closed", 10s, "dev1"));
  ASSERT_TRUE(ipc.waitEvent("window_closed", 10s, "dev2"));
  EXPECT_TRUE(waitUntil([&] { return manager->List().empty(); }, 5s));
  // Counted only after both events have come and the list is empty. Two CloseAll calls on two
  // windows must give two events, not four.
  auto closed = ipc.events("window_closed");
  ASSERT_EQ(closed.size(), 2u);
  for (const auto& e : closed) {
    const std::string serial = e.value("serial", "");
    // openAndWaitReady derives both ids from the serial: dev1 gives w-dev1 and lease-dev1.
    EXPECT_EQ(e.value("window_id", ""), "w-" + serial);
    EXPECT_EQ(e.value("lease_id", ""), "lease-" + serial);
  }
  EXPECT_TRUE(log.contains("[Window] 收到 quit 信号，关闭窗口: dev1"));
}

TEST_F(WindowThreadTest, WindowClosedFromOutsideIsReported) {
  start("await window.__goReady();");
  auto ready = openAndWaitReady("dev1");
  ASSERT_TRUE(ready);
  const auto handle = hwndOf(*ready);
  // The request goes to the window itself, not through the manager, so the window's side has to
  // notice it and clean up.
  sendDeleteWindow(handle);
  auto closed = ipc.waitEvent("window_closed", 10s);
  ASSERT_TRUE(closed) << log.text();
  EXPECT_EQ(closed->value("window_id", ""), "w-dev1");
  EXPECT_EQ(closed->value("lease_id", ""), "lease-dev1");
  EXPECT_EQ(closed->value("serial", ""), "dev1");
  // The entry may outlive the event for a moment. Waiting for it to go keeps the failed activation
  // below from being a matter of timing.
  EXPECT_TRUE(waitUntil([&] { return manager->List().empty(); }, 5s));
  EXPECT_FALSE(manager->ActivateWindow("w-dev1").has_value());
  EXPECT_FALSE(queryXWindow(handle).exists);
  // The quit watcher ended with the window instead of waiting for ever.
  EXPECT_FALSE(log.contains("收到 quit 信号"));
}

TEST_F(WindowThreadTest, OpenOfLiveKeyActivatesWithoutRebinding) {
  start("await window.__goReady();");
  auto ready = openAndWaitReady("dev1");
  ASSERT_TRUE(ready);
  // Same window id and serial as the live window but another lease. Had Open bound the page again,
  // lookupPage below would return other-lease.
  WindowParams again{"w-dev1", "other-lease", "dev1", "", "", "", "", ""};
  ASSERT_TRUE(manager->Open(again).has_value());
  EXPECT_TRUE(log.contains("[Window] Open: 窗口活跃 hwnd=0x" + base::hex(hwndOf(*ready))));
  EXPECT_EQ(manager->lookupPage("w-dev1")->LeaseID, "lease-dev1");
  EXPECT_EQ(manager->List().size(), 1u);
  // Activate goes by serial and ActivateWindow by window id, which is why dev1 is found here
  // although the window's id is w-dev1.
  EXPECT_TRUE(manager->Activate("dev1").has_value());
  EXPECT_EQ(manager->Activate("nope").error().text(), "窗口不存在: nope");
  EXPECT_EQ(manager->ActivateWindow("nope").error().text(), "窗口不存在: nope");
}

TEST_F(WindowThreadTest, OpenWithoutWindowIdRegistersUnderSerial) {
  start("await window.__goReady();");
  // With the window id empty the serial takes its place, both in the event and as the key for
  // lookupPage.
  WindowParams p{"", "lease1", "dev1", "", "", "", "", ""};
  ASSERT_TRUE(manager->Open(p).has_value());
  auto ready = ipc.waitEvent("window_ready", 30s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->value("window_id", ""), "dev1");
  EXPECT_TRUE(manager->lookupPage("dev1").has_value());
}

TEST_F(WindowThreadTest, QuitBeforeStartMakesNoWindow) {
  start("");
  // The record is built and registered by hand so that quit can fire before the window's code
  // starts, an order that Open would leave to chance.
  auto m = manager->sharedState();
  auto r = std::make_shared<WindowInfo>();
  r->WindowID = "w9";
  r->LeaseID = "l9";
  r->Serial = "dev9";
  {
    // The map is changed under mu, and the block ends the lock before runWindow, which takes the
    // entry out again.
    std::lock_guard lock(m->mu);
    m->windows["w9"] = r;
  }
  r->quit.fire();
  // Runs on the test's own thread, so once it returns, the done flag and the empty list can be
  // checked without polling.
  runWindow(m, r, false);
  EXPECT_TRUE(r->done.fired());
  EXPECT_EQ(r->hwnd.load(), 0u);
  EXPECT_TRUE(manager->List().empty());
  EXPECT_TRUE(log.contains("[Window] runWindow: webview.New 之前 quit serial=dev9 idle=false"));
  // The close is reported although no window ever existed, so whoever holds the lease still hears
  // that it ended.
  auto closed = ipc.waitEvent("window_closed", 1s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->value("window_id", ""), "w9");
}

TEST_F(WindowThreadTest, PlaceholderIgnoresReadyAndReuseShowsItAfterFallback) {
  start(R"(
    await window.__goReady();
    await report({ready: new URLSearchParams(location.search).get('serial')});
  )",
        300);
  auto m = manager->sharedState();
  auto r = std::make_shared<WindowInfo>();
  // A placeholder uses one name for all three fields. The page gets it as its serial, which is why
  // the first report below contains __idle_1__.
  r->WindowID = r->Serial = r->Placeholder = "__idle_1__";
  {
    std::lock_guard lock(m->mu);
    // Only the name is entered, in creating, whereas the bound window in the test above goes into
    // windows.
    m->creating.insert("__idle_1__");
  }
  startWindowThread(m, r, true);
  ASSERT_TRUE(server->waitReport("__idle_1__")) << log.text();
  // The page reports only after its ready call was answered, so the window now stays hidden
  // despite that call. The pause gives a wrong show time to happen.
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(queryXWindow(r->hwnd.load()).viewable);
  EXPECT_TRUE(ipc.events("window_ready").empty());
  EXPECT_TRUE(log.contains("[Window] idle 加入 pool 当前=1/0 placeholder=__idle_1__"));

  WindowParams p{"", "lease1", "dev1", "", "", "", "", ""};
  // No new window is made: Open takes the waiting placeholder and gives it the serial and lease.
  ASSERT_TRUE(manager->Open(p).has_value());
  auto ready = ipc.waitEvent("window_ready", 10s);
  ASSERT_TRUE(ready) << log.text();
  // Keeps its placeholder name as window id and is registered under it.
  EXPECT_EQ(ready->value("window_id", ""), "__idle_1__");
  EXPECT_EQ(ready->value("serial", ""), "dev1");
  EXPECT_TRUE(manager->lookupPage("__idle_1__").has_value());
  EXPECT_TRUE(server->waitReport("dev1"));
  EXPECT_TRUE(log.contains("[Window] 复用 2秒超时保险 ShowWindow: dev1"));
  // Asks the same record as before, so this is the window that was hidden above.
  EXPECT_TRUE(waitUntil([&] { return queryXWindow(r->hwnd.load()).viewable; }, 5s));
}

TEST_F(WindowThreadTest, BridgeChecksArgumentsAndAnswers) {
  // Each call is wrapped by attempt, which stores a result or an error under its name, so one
  // refusal does not stop the calls after it.
  start(R"(
    const out = {};
    const attempt = async (name, f) => {
      try { out[name] = {ok: await f()}; } catch (e) { out[name] = {err: String(e)}; }
    };
    await attempt('fraction', () => window.__goResize(1, 2, 12.5, 4));
    await attempt('text', () => window.__goResize('1', 2, 300, 400));
    await attempt('count', () => window.__goGetPos(1));
    await attempt('resize', () => window.__goResize(30, 40, 300, 400));
    await attempt('pos', () => window.__goGetPos());
    await attempt('area', () => window.__goGetWorkArea());
    await attempt('names', async () => Object.keys(window).filter(k => k.startsWith('__go')).length);
    await report({bridge: out});
  )");
  WindowParams p{"w1", "l1", "dev1", "", "", "", "", ""};
  ASSERT_TRUE(manager->Open(p).has_value());
  auto report = server->waitReport("bridge");
  ASSERT_TRUE(report) << log.text();
  auto out = base::Json::parse(*report)["bridge"];
  // Each of the three is refused for one reason: 12.5 is not a whole number, '1' is text, and
  // __goGetPos takes no argument.
  EXPECT_TRUE(out["fraction"].contains("err")) << out.dump();
  EXPECT_TRUE(out["text"].contains("err")) << out.dump();
  EXPECT_TRUE(out["count"].contains("err")) << out.dump();
  EXPECT_TRUE(out["resize"]["ok"].is_null()) << out.dump();
  // Reads back what the resize just before it set, so the order of these calls in the script
  // matters.
  EXPECT_EQ(out["pos"]["ok"], base::Json({{"x", 30}, {"y", 40}, {"w", 300}, {"h", 400}}))
      << out.dump();
  EXPECT_EQ(out["area"]["ok"], base::Json({{"w", 1920}, {"h", 1080}})) << out.dump();
  // The 26 functions the page was made with and the four for recordings.
  EXPECT_EQ(out["names"]["ok"], 30) << out.dump();
}

TEST_F(WindowThreadTest, NavigationAwayFromHostOriginIsRefused) {
  // If the navigation went through, the page would be replaced during its sleep and never report.
  // The hash marks the attempt, so that a page loaded with it does not try again.
  start(R"(
    if (location.hash !== '#tried') {
      location.hash = 'tried';
      location.href = 'http://127.0.0.2:8123/elsewhere';
      await sleep(1500);
      await report({stayed: location.origin});
    }
  )");
  WindowParams p{"w1", "l1", "dev1", "", "", "", "", ""};
  ASSERT_TRUE(manager->Open(p).has_value());
  auto report = server->waitReport("stayed");
  ASSERT_TRUE(report) << log.text();
  EXPECT_NE(report->find("http://127.0.0.1:" + std::to_string(server->port())), std::string::npos);
  EXPECT_TRUE(log.contains("[Window] 拒绝导航到外部地址: http://127.0.0.2:8123/elsewhere"))
      << log.text();
}

// Does without the fixture and builds its own log, ipc and manager. The variables are cleared for
// the whole process, and before the manager exists, so that neither X nor Wayland can be found.
TEST(WindowWithoutDisplay, CreationFailsCleanlyAndReportsClosed) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  LogFile log;
  CapturedIpc ipc;
  WindowManager manager(1, ipc.ipc);
  WindowParams p{"w1", "l1", "dev1", "", "", "", "", ""};
  // Open still succeeds here. The failure shows up later, as a window_closed event and a log line.
  ASSERT_TRUE(manager.Open(p).has_value());
  auto closed = ipc.waitEvent("window_closed", 10s);
  ASSERT_TRUE(closed) << log.text();
  EXPECT_EQ(closed->value("window_id", ""), "w1");
  EXPECT_TRUE(waitUntil([&] { return manager.List().empty(); }, 5s));
  EXPECT_TRUE(log.contains("[Window] webview.New 失败")) << log.text();
  // Everything else still answers.
  EXPECT_FALSE(manager.Activate("dev1").has_value());
  // No window is left, so these calls only have to return without harm.
  manager.RefreshIcons();
  manager.CloseAll();
}

}  // namespace
}  // namespace vistel

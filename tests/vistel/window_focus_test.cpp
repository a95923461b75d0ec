// The focus watcher with real windows: the parent hears which device window holds audio focus
// and every visible page is told.
#include <gtest/gtest.h>

#include "tests/vistel/window_test_support.h"
#include "vistel/windows/registry_mutex.h"

namespace vistel {
namespace {

using namespace window_test;

// Each page reports every change of the audio-focus holder it is told about.
constexpr const char* kFocusPage = R"(
  const page = new URLSearchParams(location.search).get('window_id');
  let last = null;
  window.addEventListener('vistel-audio-focus', function() {
    if (window.__vistelAudioFocus === last) return;
    last = window.__vistelAudioFocus;
    report({page: page, focus: last});
  });
  await report({page: page, loaded: true});
)";

class WindowFocusTest : public WindowTestBase {
 protected:
  std::string focusReport(const std::string& page, const std::string& focus) {
    return base::encodeJson(base::OrderedJson{{"page", page}, {"focus", focus}});
  }
  std::vector<base::Json> focusEvents() { return ipc.events("large_focused"); }
};

TEST_F(WindowFocusTest, ForegroundWindowTakesAudioFocusAndEveryPageHearsIt) {
  start(kFocusPage);
  manager->StartFocusWatcher();
  manager->Preload({"__idle_1__", "__idle_2__"});
  ASSERT_TRUE(server->waitReport(R"("page":"__idle_1__","loaded")", 30s)) << log.text();
  ASSERT_TRUE(server->waitReport(R"("page":"__idle_2__","loaded")", 30s)) << log.text();

  // The second id needs escaping on its way to the parent.
  const std::string w2 = R"(w2'\)";
  ASSERT_TRUE(
      manager->Show("w1", "L1", "__idle_1__", "dev1", {0, 0, 400, 500}, "", "", "", "", ""));
  ASSERT_TRUE(
      manager->Show(w2, "L2", "__idle_2__", "dev2", {500, 0, 400, 500}, "", "", "", "", ""));

  // w2 was raised last: it holds focus, the parent hears it, and both pages are told in the
  // terms they know: a shown placeholder page still knows itself by the placeholder's name.
  auto first = ipc.sink.waitLine(
      [&](const std::string& l) { return l.find("large_focused") != std::string::npos; }, 10s);
  ASSERT_TRUE(first) << log.text();
  for (const char* page : {"__idle_1__", "__idle_2__"}) {
    EXPECT_TRUE(server->waitReport(focusReport(page, "__idle_2__"), 10s)) << page;
  }
  auto events = focusEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().value("window_id", ""), w2);
  EXPECT_EQ(events.back().value("lease_id", ""), "L2");
  EXPECT_EQ(events.back().value("serial", ""), "dev2");

  // Activating w1 moves focus to it within a second.
  const size_t before = ipc.sink.lines().size();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(manager->ActivateWindow("w1"));
  auto moved = ipc.sink.waitLine(
      [](const std::string& l) {
        return l.find("large_focused") != std::string::npos &&
               l.find(R"("window_id":"w1")") != std::string::npos;
      },
      5s, before);
  ASSERT_TRUE(moved) << log.text();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_NE(moved->find(R"("lease_id":"L1","serial":"dev1")"), std::string::npos) << *moved;
  for (const char* page : {"__idle_1__", "__idle_2__"}) {
    EXPECT_TRUE(server->waitReport(focusReport(page, "__idle_1__"), 10s)) << page;
  }

  // Hiding the holder hands focus back to the other window.
  const size_t beforeHide = ipc.sink.lines().size();
  ASSERT_TRUE(manager->Hide("w1", "L1"));
  auto back = ipc.sink.waitLine(
      [&](const std::string& l) {
        return l.find("large_focused") != std::string::npos &&
               l.find(R"("serial":"dev2")") != std::string::npos;
      },
      5s, beforeHide);
  EXPECT_TRUE(back) << log.text();

  // Rebinding the holder under a new lease announces it again.
  const size_t beforeSwitch = ipc.sink.lines().size();
  ASSERT_TRUE(manager->SwitchSession(w2, "L2", "L3", "dev3", "", "", "", ""));
  auto rebound = ipc.sink.waitLine(
      [&](const std::string& l) {
        return l.find("large_focused") != std::string::npos &&
               l.find(R"("lease_id":"L3")") != std::string::npos;
      },
      5s, beforeSwitch);
  EXPECT_TRUE(rebound) << log.text();
  EXPECT_EQ(registryLockViolations(), 0);
}

TEST_F(WindowFocusTest, NoEventWhileTheHolderStaysTheSame) {
  start(kFocusPage);
  manager->StartFocusWatcher();
  manager->Preload({"__idle_1__"});
  ASSERT_TRUE(
      manager->Show("w1", "L1", "__idle_1__", "dev1", {0, 0, 400, 500}, "", "", "", "", ""));
  ASSERT_TRUE(ipc.waitEvent("large_focused", 10s)) << log.text();
  // Several ticks later there is still one announcement, though the page hears every tick.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(focusEvents().size(), 1u);
}

}  // namespace
}  // namespace vistel

// The placeholder pool driven through the WindowManager, with real windows under X.
#include <gtest/gtest.h>

#include "tests/vistel/window_test_support.h"
#include "vistel/windows/registry_mutex.h"

namespace vistel {
namespace {

using namespace window_test;

class WindowPoolTest : public WindowTestBase {
 protected:
  std::vector<std::string> poolNames() {
    auto m = manager->sharedState();
    std::lock_guard lock(m->mu);
    std::vector<std::string> names;
    for (const auto& r : m->pool) names.push_back(r->Placeholder);
    return names;
  }
  std::vector<WindowRef> poolRecords() {
    auto m = manager->sharedState();
    std::lock_guard lock(m->mu);
    return {m->pool.begin(), m->pool.end()};
  }
  int64_t poolTarget() {
    auto m = manager->sharedState();
    std::lock_guard lock(m->mu);
    return m->poolTarget;
  }
  bool show(const std::string& id, const std::string& placeholder) {
    return manager
        ->Show(id, "L-" + id, placeholder, "dev-" + id, {0, 0, 300, 400}, "", "", "", "", "")
        .has_value();
  }
};

TEST_F(WindowPoolTest, PreloadCountsNamesAndKeepsBoundPlaceholders) {
  start("");
  manager->Preload({"a", "b"});
  EXPECT_TRUE(log.contains("[Window] Preload target=2 当前池=0 新增=2 缩减=0"));
  EXPECT_TRUE(log.contains("[Window] Preload 就绪 placeholder=2/2")) << log.text();
  auto names = poolNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

  // A bound placeholder counts as present; a duplicate is reserved once and counted twice.
  ASSERT_TRUE(show("w1", "a"));
  manager->Preload({"a", "c", "c"});
  EXPECT_TRUE(log.contains("[Window] Preload target=3 当前池=0 新增=1 缩减=1")) << log.text();
  EXPECT_TRUE(log.contains("[Window] Preload 就绪 placeholder=3/3")) << log.text();
  EXPECT_EQ(poolNames(), (std::vector<std::string>{"c"}));
  EXPECT_EQ(poolTarget(), 3);
  EXPECT_NE(registered("w1"), nullptr);

  // An empty list closes every pool window but never a bound one.
  manager->Preload({});
  EXPECT_TRUE(log.contains("[Window] Preload target=0 当前池=0 新增=0 缩减=1"));
  EXPECT_TRUE(poolNames().empty());
  EXPECT_NE(registered("w1"), nullptr);
  EXPECT_EQ(registryLockViolations(), 0);
}

TEST_F(WindowPoolTest, HideEvictsTheOldestWhenThePoolIsFullAndDropsDuplicates) {
  start("");
  manager->Preload({"__idle_1__", "__idle_2__"});
  ASSERT_EQ(poolNames().size(), 2u);
  ASSERT_TRUE(show("w1", "__idle_1__"));
  const auto bound = registered("w1");
  ASSERT_NE(bound, nullptr);
  // A third placeholder made and dropped again: one window pooled, a target of two.
  manager->Preload({"__idle_1__", "__idle_2__", "__idle_3__"});
  manager->Preload({"__idle_1__", "__idle_2__"});
  const auto before = poolRecords();
  ASSERT_EQ(before.size(), 1u);
  auto waitQuit = [](const WindowRef& r) {
    return waitUntil([&] { return r->done.fired(); }, 10s);
  };

  // A placeholder of the same name already back in the pool is the one destroyed.
  auto m = manager->sharedState();
  auto twin = std::make_shared<WindowInfo>();
  twin->WindowID = twin->Serial = twin->Placeholder = "__idle_1__";
  {
    std::lock_guard lock(m->mu);
    m->pool.push_front(twin);
  }
  ASSERT_TRUE(manager->Hide("w1", "L-w1"));
  EXPECT_TRUE(twin->quit.fired());
  EXPECT_TRUE(log.contains("[Window] Hide: pool 中已有 __idle_1__，销毁旧窗口"));
  EXPECT_EQ(poolRecords().back(), bound);
  EXPECT_EQ(bound->Serial, "__idle_1__");
  EXPECT_TRUE(bound->LeaseID.empty());

  // A full pool gives up its oldest entry to the window coming back.
  ASSERT_TRUE(show("w2", "__idle_1__"));
  auto extra = std::make_shared<WindowInfo>();
  extra->WindowID = extra->Serial = extra->Placeholder = "__idle_9__";
  {
    std::lock_guard lock(m->mu);
    m->pool.push_back(extra);
  }
  const auto oldest = poolRecords().front();
  ASSERT_TRUE(manager->Hide("w2", ""));
  EXPECT_TRUE(oldest->quit.fired());
  EXPECT_TRUE(log.contains("[Window] Hide: 池满，驱逐最早窗口 placeholder=" + oldest->Placeholder));
  const auto after = poolRecords();
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(after.back(), bound);
  EXPECT_TRUE(waitQuit(oldest));
  EXPECT_TRUE(ipc.events("window_closed").empty());
}

TEST_F(WindowPoolTest, PreloadGivesUpWaitingAndTheWatcherRefillsGeneratedNames) {
  setenv("VISTEL_TEST_PRELOAD_WAIT_MS", "0", 1);
  setenv("VISTEL_TEST_POOL_WATCH_MS", "200", 1);
  start("");
  manager->Preload({"a", "b"});
  EXPECT_TRUE(log.contains("[Window] Preload 等待超时 placeholder=")) << log.text();
  // The watcher checks only the generated names, so it adds the first two of them.
  manager->StartPoolWatcher();
  EXPECT_TRUE(log.waitFor(
      "[Window] PoolWatcher: 检测到 2 个 placeholder 缺失，重建 [__idle_1__ __idle_2__]"))
      << log.text();
  EXPECT_TRUE(waitUntil([&] { return poolNames().size() == 4; }, 20s));
}

}  // namespace
}  // namespace vistel

// The page's native functions, called from real pages in real windows.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/vistel/window_test_support.h"

namespace vistel {
namespace {

using namespace window_test;

class WindowBridgeTest : public WindowTestBase {};

// Each page calls the same functions; which window it is decides what reaches the parent.
const char* kEventsPage = R"(
  const serial = new URLSearchParams(location.search).get('serial');
  await window.__goNotifyFocus();
  await window.__goOpenPlugin('not json');
  await window.__goOpenPlugin('{"b":1,"a":{"z":true,"y":null}}');
  await window.__goTriggerClipboardSync();
  const settings = {
    audio: await window.__goGetAudioConfig(),
    clipboard: await window.__goGetClipboardConfig(),
    hasAudio: typeof (await window.__goHasAudioConfig()),
    badSave: await window.__goSaveBtnConfig('{not json'),
    refused: await window.__goOpenExternalURL('javascript:alert(1)'),
  };
  await report({events_sent: serial, settings: settings});
)";

TEST_F(WindowBridgeTest, DeviceWindowSendsPageEventsWithItsIdentity) {
  start(kEventsPage);
  WindowParams p{"w1", "l1", "dev1", "", "", "", "", ""};
  ASSERT_TRUE(manager->Open(p).has_value());
  auto report = server->waitReport("events_sent");
  ASSERT_TRUE(report) << log.text();

  auto focused = ipc.events("large_focused");
  ASSERT_EQ(focused.size(), 1u);
  EXPECT_EQ(focused[0].value("window_id", ""), "w1");
  EXPECT_EQ(focused[0].value("lease_id", ""), "l1");
  EXPECT_EQ(focused[0].value("serial", ""), "dev1");
  auto plugin = ipc.events("plugin_open");
  ASSERT_EQ(plugin.size(), 1u);
  EXPECT_EQ(plugin[0]["data"], base::Json::parse(R"({"a":{"y":null,"z":true},"b":1})"));
  EXPECT_EQ(plugin[0].value("serial", ""), "dev1");
  EXPECT_TRUE(log.contains("[Window] 解析 UI 插件参数失败"));
  auto sync = ipc.events("trigger_pc_clipboard_sync");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].value("serial", ""), "dev1");

  auto settings = base::Json::parse(*report)["settings"];
  EXPECT_TRUE(settings["audio"].get<std::string>().find("enabled") != std::string::npos)
      << settings.dump();
  EXPECT_TRUE(settings["clipboard"].get<std::string>().find("pc_to_device") != std::string::npos)
      << settings.dump();
  EXPECT_EQ(settings["hasAudio"], "boolean");
  EXPECT_TRUE(settings["badSave"].is_null());
  EXPECT_EQ(settings["refused"], false);
  EXPECT_TRUE(log.contains("[Window] 保存按钮配置失败"));
}

TEST_F(WindowBridgeTest, PlaceholderWindowSendsNothingAndCloseDestroysIt) {
  start(std::string(kEventsPage) + R"(
    await window.__goReady();
    await report({ready_called: true});
    await window.__goClose();
  )");
  auto r = startPlaceholder("__idle_1__");
  ASSERT_TRUE(server->waitReport("ready_called")) << log.text();
  ASSERT_TRUE(waitUntil([&] { return r->done.fired(); }, 10s)) << log.text();
  EXPECT_TRUE(log.contains("[Window] __goClose: idle 状态，直接销毁"));
  // Nothing at all went to the parent: no events, no window_ready, no window_closed.
  EXPECT_TRUE(ipc.sink.lines().empty()) << ipc.sink.lines().front();
  // The clean-up reports done before it leaves the pool: wait for that under the registry lock.
  EXPECT_TRUE(waitUntil(
      [&] {
        auto& state = *manager->sharedState();
        std::lock_guard lock(state.mu);
        return state.pool.empty();
      },
      5s));
}

}  // namespace
}  // namespace vistel

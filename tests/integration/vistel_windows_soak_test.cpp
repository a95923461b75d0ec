// Many show, switch and hide cycles over a small pool leave no windows, threads or files behind.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/vistel_host.h"
#include "tests/support/window_probe.h"

namespace {

using namespace window_probe;
using vistel_test::HostFixture;

TEST(VistelSoak, ShowSwitchHideCyclesLeaveNothingBehind) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
  HostFixture host;
  std::erase(host.options().unsetEnv, std::string("ORVANE_WSRELAY_PORT"));
  host.options().setEnv["ORVANE_WSRELAY_PORT"] = "9";
#ifdef _WIN32
  // The engine's double runs no page script: no page says it is ready, the fall-back shows.
  host.options().setEnv["VISTEL_TEST_SHOW_FALLBACK_MS"] = "20";
#endif
  ASSERT_TRUE(host.startReady());
  ASSERT_EQ(host.request(R"({"cmd":"preload","id":"p","count":3})", "p", 30s),
            R"({"type":"result","id":"p","ok":true})");
  // Warm-up cycles first: the web engine opens its memory monitor and rendering buffers lazily.
  const auto cycle = [&](int i) {
    const std::string n = std::to_string(i);
    const std::string placeholder = "__idle_" + std::to_string(i % 3 + 1) + "__";
    const std::string id = "c" + n;
    if (host.request(R"({"cmd":"show","id":")" + id + R"(","window_id":"w)" + n +
                         R"(","lease_id":"a)" + n + R"(","placeholder":")" + placeholder +
                         R"(","serial":"d)" + n + R"(","rect":{"x":10,"y":10,"w":300,"h":400}})",
                     id) != R"({"type":"result","id":")" + id + R"(","ok":true})") {
      return false;
    }
    const std::string switched =
        host.request(R"({"cmd":"switch_session","id":")" + id + R"(","window_id":"w)" + n +
                         R"(","old_lease_id":"a)" + n + R"(","lease_id":"b)" + n +
                         R"(","serial":"e)" + n + R"("})",
                     id);
    const std::string hidden = host.request(R"({"cmd":"hide","id":")" + id + R"(","window_id":"w)" +
                                                n + R"(","lease_id":"b)" + n + R"("})",
                                            id);
    return switched == R"({"type":"result","id":")" + id + R"(","ok":true})" && switched == hidden;
  };
  constexpr int kWarmUp = 30;
  for (int i = 0; i < kWarmUp; ++i) ASSERT_TRUE(cycle(i)) << i;
  std::this_thread::sleep_for(1s);
  const Usage before = usageOf(host.child().pid());
  ASSERT_GT(before.threads, 0u) << "the system gave no thread count";
  ASSERT_GT(before.files, 0u) << "the system gave no file or handle count";
  const std::string filesBefore = describeFiles(host.child().pid());

  constexpr int kCycles = 500;
  for (int i = kWarmUp; i < kWarmUp + kCycles; ++i) ASSERT_TRUE(cycle(i)) << "cycle " << i;

  size_t ready = 0;
  for (const auto& e : host.events()) ready += e.value("event", "") == "window_ready" ? 1 : 0;
  EXPECT_EQ(ready, kWarmUp + kCycles);
  EXPECT_EQ(host.request(R"({"cmd":"list","id":"l"})", "l"),
            R"({"type":"result","id":"l","ok":true,"data":[]})");
  EXPECT_EQ(windowsTitled("Vistel - ").size(), 3u) << describeAll();

  // Counts may lag for a moment while short tasks finish. Threads must come back to the
  // baseline; files may differ by the few shared-memory buffers the engine pools for painting,
  // while a leak per cycle would show as hundreds.
  constexpr size_t kEngineBufferSlack = 8;
  Usage after;
  const auto until = std::chrono::steady_clock::now() + 10s;
  do {
    after = usageOf(host.child().pid());
    if (after.threads <= before.threads && after.files <= before.files + kEngineBufferSlack) break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_LE(after.threads, before.threads);
  // Nothing was sent, awaited or evaluated under the registry lock (the lock checks and logs).
  std::ifstream logFile(host.logPath());
  std::stringstream logText;
  logText << logFile.rdbuf();
  EXPECT_EQ(logText.str().find("持有注册表锁时执行了"), std::string::npos);
  EXPECT_LE(after.files, before.files + kEngineBufferSlack) << "before:\n"
                                                            << filesBefore << "after:\n"
                                                            << describeFiles(host.child().pid());
}

}  // namespace

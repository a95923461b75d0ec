// The page server of the real vistel: routes, the embedded page with its injected globals and
// the loopback-only Host rule.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/http_client.h"
#include "tests/support/vistel_host.h"

namespace {

using namespace testing_support;
using vistel_test::HostFixture;

// The built page before injection, as the build embedded it.
std::string builtPage() {
  std::ifstream in(std::string(VISTEL_BIN_DIR) + "/../vistel/page/dist/index.html",
                   std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

nlohmann::json globalValue(const std::string& page, const std::string& name) {
  const std::string marker = "window." + name + "=";
  const auto start = page.find(marker);
  if (start == std::string::npos) return nlohmann::json();
  const auto from = start + marker.size();
  const auto end = page.find(";window.", from);
  const auto stop = end == std::string::npos ? page.find(";</script>", from) : end;
  return nlohmann::json::parse(page.substr(from, stop - from), nullptr, false);
}

// The served document with the injected block taken out again.
std::string withoutInjection(const std::string& served) {
  const auto start = served.find("<style>html,body{background:#000;margin:0;padding:0;}</style>");
  if (start == std::string::npos) return served;
  const std::string close = "</script></head>";
  const auto end = served.find(close, start);
  return served.substr(0, start) + "</head>" + served.substr(end + close.size());
}

TEST(VistelHostHttp, RoutesAnswerAsThePageExpects) {
  HostFixture host;
  host.options().setEnv["ORVANE_WSRELAY_PORT"] = " 9001 ";
  ASSERT_TRUE(host.startReady());
  const int port = host.httpPort();
  ASSERT_GT(port, 0);

  auto a = httpGet(port, "/api/ws-port");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, R"({"port":9001})");
  EXPECT_EQ(a->headers["content-type"], "application/json");

  a = httpRequest(port, "POST", "/api/params", std::nullopt, "{}");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, R"({"maxSize":920,"fps":30,"bitrate":2000000,"presetName":"hd"})");
  EXPECT_EQ(a->headers["content-type"], "application/json");

  std::ofstream(host.tempDir() + "/orvane_large_params.json") << R"({"maxSize":1920})";
  a = httpGet(port, "/api/params");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, R"({"maxSize":1920})");

  for (const char* target : {"/", "/favicon.ico", "/api/ws-port/"}) {
    a = httpGet(port, target);
    ASSERT_TRUE(a) << target;
    EXPECT_EQ(a->status, 400) << target;
    EXPECT_EQ(a->body, "missing serial\n") << target;
    EXPECT_EQ(a->headers["content-type"], "text/plain; charset=utf-8") << target;
    EXPECT_EQ(a->headers["x-content-type-options"], "nosniff") << target;
  }
  EXPECT_TRUE(
      waitForFileContaining(host.logPath(), "[HTTP] ServeWindow serial 为空，返回 400", 1s));

  a = httpGet(port, "/?serial=nobody");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(a->body, "unknown serial\n");
  EXPECT_TRUE(waitForFileContaining(
      host.logPath(), "[HTTP] ServeWindow serial=nobody 不在 windows map 中（返回 404）", 1s));

  a = httpGet(port, "/?serial=__idle");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 404) << "six bytes are not a placeholder name";
}

TEST(VistelHostHttp, PlaceholderPageIsTheEmbeddedPageWithPlaceholderGlobals) {
  HostFixture host;
  host.options().setEnv["ORVANE_WSRELAY_PORT"] = "9001";
  ASSERT_TRUE(host.startReady());
  const int port = host.httpPort();
  auto a = httpGet(port, "/?window_id=__idle_3__&serial=__idle_3__");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200);
  EXPECT_EQ(a->headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(globalValue(a->body, "__windowID"), "__idle_3__");
  EXPECT_EQ(globalValue(a->body, "__serial"), "__idle_3__");
  EXPECT_EQ(globalValue(a->body, "__leaseID"), "");
  EXPECT_EQ(globalValue(a->body, "__wsURL"),
            "ws://127.0.0.1:9001/ws?mode=raw&window_id=__idle_3__&serial=__idle_3__");
  EXPECT_EQ(globalValue(a->body, "__params"), nlohmann::json::object());
  const std::string page = builtPage();
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(withoutInjection(a->body), page) << "the page itself is served unchanged";
  EXPECT_TRUE(waitForFileContaining(
      host.logPath(),
      "[HTTP] ServeWindow 返回(placeholder) serial=__idle_3__ wsURL=ws://127.0.0.1:9001/ws?"
      "mode=raw&window_id=__idle_3__&serial=__idle_3__ 字节数=" +
          std::to_string(a->body.size()),
      1s));
}

TEST(VistelHostHttp, PlaceholderPageWithoutRelayPortIs503) {
  for (const char* value : {"", "abc", "0", "70000"}) {
    HostFixture host;
    host.options().setEnv["ORVANE_WSRELAY_PORT"] = value;
    ASSERT_TRUE(host.startReady());
    const int port = host.httpPort();
    auto a = httpGet(port, "/?serial=__idle_1__");
    ASSERT_TRUE(a) << value;
    EXPECT_EQ(a->status, 503) << value;
    EXPECT_EQ(a->body, "unavailable\n") << value;
    a = httpGet(port, "/api/ws-port");
    ASSERT_TRUE(a) << value;
    EXPECT_EQ(a->status, 503) << value;
  }
}

TEST(VistelHostHttp, ForeignHostHeaderIsRefused) {
  HostFixture host;
  host.options().setEnv["ORVANE_WSRELAY_PORT"] = "9001";
  ASSERT_TRUE(host.startReady());
  const int port = host.httpPort();
  const std::vector<std::string> foreign = {"attacker.example:" + std::to_string(port),
                                            "localhost"};
  for (const std::string& h : foreign) {
    auto a = httpRequest(port, "GET", "/?serial=__idle_1__", h);
    ASSERT_TRUE(a) << h;
    EXPECT_EQ(a->status, 403) << h;
    EXPECT_EQ(a->body.find("window.__"), std::string::npos) << h;
  }
  auto a = httpRequest(port, "GET", "/?serial=__idle_1__", "localhost:" + std::to_string(port));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
}

TEST(VistelHostHttp, OpenedWindowPageCarriesItsValuesUnchanged) {
  if (!vistel_test::hostMakesWindows()) GTEST_SKIP() << "a bound page needs a window to exist";
  HostFixture host;
  host.options().setEnv["ORVANE_WSRELAY_PORT"] = "9001";
  ASSERT_TRUE(host.startReady());
  const int port = host.httpPort();
  const std::string serial = "dev:5555";
  nlohmann::json open = {{"cmd", "open"},
                         {"id", "o1"},
                         {"window_id", "win-1"},
                         {"lease_id", "lease-1"},
                         {"serial", serial},
                         {"ws_url", "ws://127.0.0.1:9001/ws?a=1&b=2"},
                         {"remote_url", "http://remote/x"},
                         {"params", R"({"maxSize":1280,"note":"</script>"})"}};
  EXPECT_EQ(host.request(open.dump(), "o1"), R"({"type":"result","id":"o1","ok":true})");
  auto a = httpGet(port, "/?window_id=win-1&serial=dev%3A5555");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200);
  EXPECT_EQ(globalValue(a->body, "__windowID"), "win-1");
  EXPECT_EQ(globalValue(a->body, "__leaseID"), "lease-1");
  EXPECT_EQ(globalValue(a->body, "__serial"), serial);
  EXPECT_EQ(globalValue(a->body, "__localKey"), "") << "open hands the page no local key";
  EXPECT_EQ(globalValue(a->body, "__wsURL"), "ws://127.0.0.1:9001/ws?a=1&b=2");
  EXPECT_EQ(globalValue(a->body, "__remoteURL"), "http://remote/x");
  EXPECT_EQ(globalValue(a->body, "__params"),
            nlohmann::json::parse(R"({"maxSize":1280,"note":"</script>"})"));
  EXPECT_EQ(withoutInjection(a->body), builtPage());
  EXPECT_TRUE(waitForFileContaining(host.logPath(),
                                    "[HTTP] ServeWindow 返回 serial=" + serial + " 字节数=", 1s));
}

TEST(VistelHostHttp, ShownWindowRemarkWithScriptEndAndQuotesReachesThePageIntact) {
  if (!vistel_test::hostMakesWindows()) GTEST_SKIP() << "a bound page needs a window to exist";
  HostFixture host;
  host.options().setEnv["ORVANE_WSRELAY_PORT"] = "9001";
  ASSERT_TRUE(host.startReady());
  const int port = host.httpPort();
  const std::string remark = "O'Brien \"phone\" \\ </script><script>alert(1)</script>";
  nlohmann::json show = {{"cmd", "show"},
                         {"id", "s1"},
                         {"window_id", "w-2"},
                         {"lease_id", "L2"},
                         {"placeholder", "__idle_1__"},
                         {"serial", "dev-2"},
                         {"local_key", "lk"},
                         {"remark", remark},
                         {"params", ""}};
  const std::string reply = host.request(show.dump(), "s1", 20s);
  ASSERT_EQ(reply, R"({"type":"result","id":"s1","ok":true})");
  auto a = httpGet(port, "/?window_id=w-2&serial=dev-2");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200);
  EXPECT_EQ(globalValue(a->body, "__remark"), remark);
  EXPECT_EQ(globalValue(a->body, "__localKey"), "lk");
  EXPECT_EQ(globalValue(a->body, "__params"), nlohmann::json::object());
  // Nothing the parent sent can close the injected script early.
  EXPECT_EQ(withoutInjection(a->body), builtPage());
}

}  // namespace

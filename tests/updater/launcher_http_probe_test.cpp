// The health probe's HTTP client against a real local server.
#include "updater/launcher/http_probe.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace updater {
namespace {

using namespace std::chrono_literals;

// Runs httpProbeGet against an httplib server inside the test process. SetUp registers the routes,
// binds to a port the system picks and serves on a second thread; the tests turn that port into
// addresses with url(), and TearDown stops the server before it joins the thread. One test walks a
// table of answers, the other covers a late answer and a stopped server.
class HttpProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"status":"ok"})", "application/json");
    });
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "text/plain");
    });
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/health", 302);
    });
    server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    // Binding apart from listening makes the port known before the thread starts, so url() has it
    // from the first test line on.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    server.stop();
    // The thread returns once stop() ends the listening; destroying it unjoined would terminate
    // the program.
    thread.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  httplib::Server server;
  std::thread thread;
  int port = 0;
};

TEST_F(HttpProbe, AnswersStatusAndBodyUpToTheLimit) {
  struct Case {
    const char* label;
    std::string path;
    HttpProbeOptions options;
    int status;
    size_t bodySize;
  };
  const Case cases[] = {
      {"small body", "/health", {}, 200, 15},
      {"body cut at the limit", "/big", {.maxBody = 8192}, 200, 8192},
      {"no body wanted", "/big", {.maxBody = 0}, 200, 0},
      {"unknown path", "/nothing", {}, 404, 0},
      {"redirect is the answer", "/moved", {}, 302, 0},
      {"redirect followed", "/moved", {.followRedirects = true}, 200, 15},
  };
  for (const Case& c : cases) {
    const auto answer = httpProbeGet(url(c.path), c.options);
    ASSERT_TRUE(answer) << c.label << ": " << answer.error().text();
    EXPECT_EQ(answer->status, c.status) << c.label;
    // The 404 and 302 rows carry size 0 and are checked for status alone; the 200 row with 0 must
    // really have an empty body.
    if (c.bodySize > 0 || c.status == 200) {
      EXPECT_EQ(answer->body.size(), c.bodySize) << c.label;
    }
  }
}

TEST_F(HttpProbe, FailsNamingTheAddressWhenNoAnswerComesInTime) {
  const auto start = std::chrono::steady_clock::now();
  const auto slow = httpProbeGet(url("/slow"), {.timeout = 300ms});
  // The handler sleeps 1500ms, so ending below 1400ms shows that the 300ms timeout ended the
  // request.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().text().starts_with("Get \"" + url("/slow") + "\": "))
      << slow.error().text();

  server.stop();
  const auto refused = httpProbeGet(url("/health"), {.timeout = 300ms});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Get \"" + url("/health") + "\": "))
      << refused.error().text();
}

}  // namespace
}  // namespace updater

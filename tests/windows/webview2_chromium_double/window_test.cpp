// vistel.exe's windows on the Chromium-backed loader double: the real page, its injected bridge
// and its engine's failures, seen from outside through user32 and the double's log. The page's
// own scripts run here, so a test runs script in the page where a user would act.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/support/polling.h"
#include "tests/support/vistel_host.h"
#include "tests/support/window_probe.h"
#include "tests/windows/webview2_chromium_double/test_hooks.h"
#include "tests/windows/webview2_loader_double/channel.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vistel_test::HostFixture;

class ChromiumWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    host.options().setEnv["WEBVIEW2_DOUBLE_LOG"] = logPath_;
    host.options().setEnv["ORVANE_WSRELAY_PORT"] = "9";
    // Only the page's own call may show the window here.
    host.options().setEnv["VISTEL_TEST_SHOW_FALLBACK_MS"] = "60000";
    ASSERT_TRUE(host.startReady());
    ASSERT_EQ(host.request(R"({"cmd":"open","id":"o","window_id":"w1","lease_id":"l1",)"
                           R"("serial":"dev1","params":"{\"rect\":{\"x\":100,\"y\":80,)"
                           R"(\"w\":420,\"h\":700}}"})",
                           "o", 30s),
              R"({"type":"result","id":"o","ok":true})");
    ASSERT_TRUE(testsupport::eventually([&] { return !(view_ = devicePageView()).empty(); }, 60s))
        << logText();
  }

  std::string logText() const { return testsupport::readAll(logPath_); }
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::istringstream text(logText());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  size_t devicePageLoads() const {
    size_t n = 0;
    for (const auto& line : logLines()) {
      n += line.starts_with("document " + view_ + " ") &&
           line.find("window_id=w1") != std::string::npos;
    }
    return n;
  }
  // The view showing the device page, once its document is in.
  std::string devicePageView() const {
    for (const auto& line : logLines()) {
      if (line.starts_with("document ") && line.find("window_id=w1") != std::string::npos) {
        return line.substr(9, line.find(' ', 9) - 9);
      }
    }
    return "";
  }
  HWND viewWindow() const {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(view_, nullptr, 16)));
  }
  HWND window() const { return ::GetAncestor(viewWindow(), GA_ROOT); }

  void send(ULONG_PTR action, const std::string& argument) {
    COPYDATASTRUCT data{action, static_cast<DWORD>(argument.size()),
                        const_cast<char*>(argument.data())};
    ::SendMessageW(viewWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  }
  // The awaited value of an expression run in the page, as JSON text ("error: ..." when it threw).
  std::string evaluate(const std::string& expression, std::chrono::milliseconds timeout = 20s) {
    const std::string prefix = "evaluated " + view_ + " ";
    size_t seen = 0;
    for (const auto& line : logLines()) seen += line.starts_with(prefix);
    send(webview2_chromium::kEvaluate, expression);
    std::string value;
    testsupport::eventually(
        [&] {
          size_t n = 0;
          for (const auto& line : logLines()) {
            if (line.starts_with(prefix) && ++n > seen) {
              value = unescaped(line.substr(prefix.size()));
              return true;
            }
          }
          return false;
        },
        timeout);
    return value;
  }
  static std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  testing_support::TempDir temp_;
  std::string logPath_ = temp_.file("double.log");
  HostFixture host{VISTEL_CHROMIUM_WINDOW_HOST};
  std::string view_;
};

// The injected script's __goReady, called by the page itself once it is up, shows the window.
TEST_F(ChromiumWindow, ThePageItselfShowsItsWindowThroughTheBridge) {
  auto ready = host.waitEvent("window_ready", 30s);
  ASSERT_TRUE(ready) << logText();
  EXPECT_EQ((*ready)["hwnd"], std::to_string(reinterpret_cast<uintptr_t>(window())));
  EXPECT_TRUE(window_probe::waitMapState((*ready)["hwnd"], "viewable"));
  EXPECT_EQ(evaluate("typeof window.__goReady"), "\"function\"");
}

TEST_F(ChromiumWindow, BridgeRoundTripsAgreeWithTheWindowUser32Sees) {
  ASSERT_TRUE(host.waitEvent("window_ready", 30s)) << logText();
  const std::string answer = evaluate(R"((async () => {
    const before = await __goGetPos();
    const area = await __goGetWorkArea();
    await __goResize(150, 120, 500, 640);
    const after = await __goGetPos();
    const refused = [];
    for (const args of [['150', 120, 500, 640], [150, 120, 500], [150, 120, 500.5, 640],
                        [true, 120, 500, 640], [150, 120, 500, 640, 1]]) {
      try {
        await __goResize(...args);
        refused.push('accepted ' + JSON.stringify(args));
      } catch (e) {
        refused.push(e instanceof Error && e.message.length > 0);
      }
    }
    return { before, area, after, refused, again: await __goGetPos() };
  })())");
  const json got = json::parse(answer, nullptr, false);
  ASSERT_TRUE(got.is_object()) << answer << "\n" << logText();
  RECT workArea{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
  EXPECT_EQ(got["area"],
            (json{{"w", workArea.right - workArea.left}, {"h", workArea.bottom - workArea.top}}));
  EXPECT_EQ(got["after"], (json{{"x", 150}, {"y", 120}, {"w", 500}, {"h", 640}}));
  EXPECT_EQ(got["again"], got["after"]) << "a refused call moved the window";
  EXPECT_EQ(got["refused"], json::array({true, true, true, true, true})) << answer;
  RECT placed{};
  ASSERT_TRUE(::GetWindowRect(window(), &placed));
  EXPECT_EQ((json{{"x", placed.left},
                  {"y", placed.top},
                  {"w", placed.right - placed.left},
                  {"h", placed.bottom - placed.top}}),
            got["after"]);
  // The page is laid out in the window's client area, as large as the view.
  RECT view{};
  ::GetClientRect(viewWindow(), &view);
  EXPECT_EQ(evaluate("[innerWidth, innerHeight]"), json::array({view.right, view.bottom}).dump());
}

TEST_F(ChromiumWindow, ARendererThatDiesIsReplacedByTheSamePageWithItsFunctions) {
  ASSERT_TRUE(host.waitEvent("window_ready", 30s)) << logText();
  const size_t before = devicePageLoads();
  send(static_cast<ULONG_PTR>(webview2_double::PageAction::ProcessFailed),
       std::to_string(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  EXPECT_TRUE(testsupport::eventually([&] { return devicePageLoads() > before; }, 30s))
      << logText();
  EXPECT_NE(logText().find("process-failed " + view_ + " 1"), std::string::npos);
  const std::string area = evaluate("(async () => await __goGetWorkArea())()");
  EXPECT_TRUE(json::parse(area, nullptr, false).contains("w")) << area;
}

// The browser process ending is reported to every view; the window then gets a new view (and a
// new browser) showing its page.
TEST_F(ChromiumWindow, ALostBrowserIsReportedAndTheWindowShowsItsPageAgain) {
  ASSERT_TRUE(host.waitEvent("window_ready", 30s)) << logText();
  const std::string lostView = view_;
  send(static_cast<ULONG_PTR>(webview2_double::PageAction::ProcessFailed),
       std::to_string(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  EXPECT_TRUE(testsupport::eventually([&] {
    return logText().find("process-failed " + lostView + " 0") != std::string::npos;
  })) << logText();
  const auto browsers = [&] {
    size_t n = 0;
    for (const auto& line : logLines()) n += line.starts_with("browser ");
    return n;
  };
  EXPECT_TRUE(testsupport::eventually(
      [&] {
        if (browsers() < 2) return false;
        const auto lines = logLines();
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
          if (line->starts_with("browser ")) return false;
          if (line->starts_with("document ") && line->find("window_id=w1") != std::string::npos) {
            view_ = line->substr(9, line->find(' ', 9) - 9);
            return true;
          }
        }
        return false;
      },
      40s))
      << logText();
  EXPECT_EQ(evaluate("typeof __goGetPos"), "\"function\"");
}

TEST_F(ChromiumWindow, AForeignLinkAndANewWindowAreRefused) {
  ASSERT_TRUE(host.waitEvent("window_ready", 30s)) << logText();
  evaluate("window.open('https://example.com/popup'), 1");
  evaluate("location.href = 'https://example.com/elsewhere', 1");
  EXPECT_TRUE(testing_support::waitForFileContaining(
      host.logPath(), "拒绝导航到外部地址: https://example.com/elsewhere", 20s))
      << logText();
  EXPECT_TRUE(testsupport::eventually([&] {
    return logText().find("new-window " + view_ + " handled https://example.com/popup") !=
           std::string::npos;
  })) << logText();
  // Still the device page, with its functions.
  EXPECT_EQ(evaluate("location.search.includes('window_id=w1') && typeof __goGetPos"),
            "\"function\"");
}

}  // namespace

// vistel.exe's windows on the engine's loader double: the page's calls of the native functions,
// its navigations and new windows, and its renderer failing, done as the page or the engine would
// do them (the double runs no script), and what vistel answered, read from the double's log.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/polling.h"
#include "tests/support/vistel_host.h"
#include "tests/support/window_probe.h"
#include "tests/windows/webview2_loader_double/channel.h"

namespace {

using namespace std::chrono_literals;
using vistel_test::HostFixture;

class WindowHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host.options().setEnv["WEBVIEW2_DOUBLE_LOG"] = logPath_;
    host.options().setEnv["ORVANE_WSRELAY_PORT"] = "9";
    // Only the page's own call may show the window here.
    host.options().setEnv["VISTEL_TEST_SHOW_FALLBACK_MS"] = "60000";
    ASSERT_TRUE(host.startReady());
    ASSERT_EQ(host.request(R"({"cmd":"open","id":"o","window_id":"w1","lease_id":"l1",)"
                           R"("serial":"dev1"})",
                           "o", 30s),
              R"({"type":"result","id":"o","ok":true})");
    // The device page's document, fetched from vistel's page server with the bridge in place.
    ASSERT_TRUE(testsupport::eventually(
        [&] {
          logLines();
          return !view_.empty();
        },
        30s))
        << logText();
  }

  std::string logText() const { return testsupport::readAll(logPath_); }

  // The double's lines, refreshing the view once its device page has loaded.
  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::istringstream text(logText());
    for (std::string line; std::getline(text, line);) {
      if (view_.empty() && line.starts_with("document ") &&
          line.find("window_id=w1") != std::string::npos) {
        std::istringstream fields(line);
        std::string word, name, id, status, bytes, scripts;
        fields >> word >> name >> id >> status >> bytes >> scripts;
        if (status == "200" && scripts == "1") view_ = name;
      }
      lines.push_back(line);
    }
    return lines;
  }
  bool sawLine(const std::string& wanted) {
    for (const auto& line : logLines()) {
      if (line == wanted) return true;
    }
    return false;
  }
  bool waitLine(const std::string& wanted, std::chrono::milliseconds timeout = 10s) {
    return testsupport::eventually([&] { return sawLine(wanted); }, timeout);
  }

  HWND viewWindow() const {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(view_, nullptr, 16)));
  }
  // What the page (or its engine) does.
  void pageDoes(webview2_double::PageAction action, const std::string& argument) {
    COPYDATASTRUCT data{static_cast<ULONG_PTR>(action), static_cast<DWORD>(argument.size()),
                        const_cast<char*>(argument.data())};
    ::SendMessageW(viewWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  }
  void pageCalls(const std::string& id, const std::string& name, const std::string& args) {
    pageDoes(
        webview2_double::PageAction::PostWebMessage,
        nlohmann::json(R"({"id":")" + id + R"(","name":")" + name + R"(","args":)" + args + "}")
            .dump());
  }
  // The double's log line for a message vistel posted (backslashes doubled there).
  std::string reply(const std::string& json) {
    std::string logged;
    for (const char c : json) logged += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "host-message-json " + view_ + " " + logged;
  }

  testing_support::TempDir temp_;
  std::string logPath_ = temp_.file("double.log");
  HostFixture host;
  std::string view_;
};

TEST_F(WindowHost, ThePagesCallsAreCheckedAndAnsweredByTheirIds) {
  // Ready from the page shows the window, long before the fall-back would.
  pageCalls("k:1", "__goReady", "[]");
  auto ready = host.waitEvent("window_ready", 10s);
  ASSERT_TRUE(ready);
  const HWND window = ::GetAncestor(viewWindow(), GA_ROOT);
  EXPECT_EQ((*ready)["hwnd"], std::to_string(reinterpret_cast<uintptr_t>(window)));
  EXPECT_TRUE(window_probe::waitMapState((*ready)["hwnd"], "viewable"));
  EXPECT_TRUE(waitLine(reply(R"({"id":"k:1","result":null})")));

  struct Case {
    std::string id, name, args, answer;
  } cases[] = {
      {"k:2", "__goResize", "[40,50,320,480]", R"({"id":"k:2","result":null})"},
      {"k:3", "__goGetPos", "[]", R"({"id":"k:3","result":{"h":480,"w":320,"x":40,"y":50}})"},
      {"k:4", "__goSetTopmost", R"(["yes"])",
       R"({"error":"__goSetTopmost: argument 1: cannot use \"yes\" as boolean","id":"k:4"})"},
      {"k:5", "__goResize", "[1,2,3]", ""},
      {"k:6", "__goNothing", "[]", R"({"error":"unknown function __goNothing","id":"k:6"})"},
  };
  for (const auto& c : cases) {
    pageCalls(c.id, c.name, c.args);
    if (c.answer.empty()) {
      EXPECT_TRUE(testsupport::eventually([&] {
        for (const auto& line : logLines()) {
          if (line.starts_with(reply(R"({"error":)")) &&
              line.ends_with(R"(,"id":")" + c.id + "\"}"))
            return true;
        }
        return false;
      })) << c.name;
    } else {
      EXPECT_TRUE(waitLine(reply(c.answer))) << c.name << "\n" << logText();
    }
  }
  RECT placed{};
  ::GetWindowRect(window, &placed);
  EXPECT_EQ(placed.left, 40);
  EXPECT_EQ(placed.bottom - placed.top, 480);
}

TEST_F(WindowHost, TheViewIsLockedDownAndLeavesOnlyForItsOwnPages) {
  for (const char* setting :
       {"AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "IsZoomControlEnabled"}) {
    EXPECT_TRUE(sawLine("setting " + view_ + " " + setting + " 0")) << setting;
  }
  // A page's navigation elsewhere is cancelled; a window it asks for never becomes a web view.
  pageDoes(webview2_double::PageAction::Navigate, "https://example.com/");
  pageDoes(webview2_double::PageAction::OpenWindow, "ftp://example.com/file");
  EXPECT_TRUE(testsupport::eventually([&] {
    const std::string text = logText();
    return text.find("navigation-cancelled " + view_) != std::string::npos &&
           text.find("new-window " + view_ + " handled ftp://example.com/file") !=
               std::string::npos;
  })) << logText();
  EXPECT_TRUE(testing_support::waitForFileContaining(
      host.logPath(), "拒绝导航到外部地址: https://example.com/", 5s));
}

TEST_F(WindowHost, ARendererThatDiesIsReplacedByTheSamePage) {
  const auto loaded = [&] {
    size_t n = 0;
    for (const auto& line : logLines()) {
      n += line.starts_with("document " + view_ + " ") &&
           line.find("window_id=w1") != std::string::npos;
    }
    return n;
  };
  const size_t before = loaded();
  pageDoes(webview2_double::PageAction::ProcessFailed,
           std::to_string(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  EXPECT_TRUE(testsupport::eventually([&] { return loaded() > before; }, 15s)) << logText();
  // The page still has its functions.
  pageCalls("k:9", "__goGetWorkArea", "[]");
  EXPECT_TRUE(testsupport::eventually([&] {
    for (const auto& line : logLines()) {
      if (line.starts_with(reply(R"({"id":"k:9","result":{)"))) return true;
    }
    return false;
  }));
}

}  // namespace

// vistel.exe's windows on the engine's loader double: the page's calls of the native functions,
// its navigations and new windows, and its renderer failing, done as the page or the engine would
// do them (the double runs no script), and what vistel answered, read from the double's log.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "platform/files.h"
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

  // The views whose documents were loaded for a window id (in the order they loaded).
  std::vector<std::string> viewsOf(const std::string& windowId) {
    std::vector<std::string> views;
    for (const auto& line : logLines()) {
      std::istringstream fields(line);
      std::string word, name, id, status;
      fields >> word >> name >> id >> status;
      if (word == "document" && status == "200" &&
          line.find("window_id=" + windowId + "&") != std::string::npos &&
          std::find(views.begin(), views.end(), name) == views.end()) {
        views.push_back(name);
      }
    }
    return views;
  }
  // What the host told the view's controller about visibility, in order ("0" or "1" each).
  std::string visibility(const std::string& view) {
    std::string told;
    for (const auto& line : logLines()) {
      if (line.starts_with("visible " + view + " ")) told += line.back();
    }
    return told;
  }
  bool waitVisibility(const std::string& view, const std::string& wanted) {
    return testsupport::eventually([&] { return visibility(view) == wanted; }, 10s);
  }
  void pageCallsIn(std::string view, const std::string& id, const std::string& name) {
    const std::string saved = std::exchange(view_, view);
    pageCalls(id, name, "[]");
    view_ = saved;
  }
  bool answered(std::string view, const std::string& id) {
    const std::string saved = std::exchange(view_, view);
    const std::string wanted = reply(R"({"id":")" + id + R"(","result":)");
    view_ = saved;
    return testsupport::eventually([&] {
      for (const auto& line : logLines()) {
        if (line.starts_with(wanted)) return true;
      }
      return false;
    });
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

TEST_F(WindowHost, ARendererThatDiesOrHangsIsReplacedByTheSamePage) {
  const auto loaded = [&] {
    size_t n = 0;
    for (const auto& line : logLines()) {
      n += line.starts_with("document " + view_ + " ") &&
           line.find("window_id=w1") != std::string::npos;
    }
    return n;
  };
  int call = 0;
  for (const auto kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                          COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE}) {
    const size_t before = loaded();
    pageDoes(webview2_double::PageAction::ProcessFailed, std::to_string(kind));
    EXPECT_TRUE(testsupport::eventually([&] { return loaded() > before; }, 15s)) << kind << "\n"
                                                                                 << logText();
    // The page still has its functions.
    const std::string id = "k:" + std::to_string(++call);
    pageCalls(id, "__goGetWorkArea", "[]");
    EXPECT_TRUE(answered(view_, id)) << kind << "\n" << logText();
  }
}

TEST_F(WindowHost, TheBrowserProcessEndingGivesEveryWindowANewViewWithItsPage) {
  pageCalls("k:1", "__goReady", "[]");
  auto ready = host.waitEvent("window_ready", 10s);
  ASSERT_TRUE(ready);
  ASSERT_EQ(host.request(R"({"cmd":"preload","id":"p","count":1})", "p", 30s),
            R"({"type":"result","id":"p","ok":true})");
  ASSERT_TRUE(testsupport::eventually([&] { return viewsOf("__idle_1__").size() == 1; }, 30s))
      << logText();
  const std::string placeholderView = viewsOf("__idle_1__")[0];
  const size_t linesBefore = logLines().size();

  pageDoes(webview2_double::PageAction::ProcessFailed,
           std::to_string(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  // The device window and the waiting placeholder each get a new view with their own page.
  EXPECT_TRUE(testsupport::eventually(
      [&] { return viewsOf("w1").size() == 2 && viewsOf("__idle_1__").size() == 2; }, 30s))
      << logText();
  const auto lines = logLines();
  ASSERT_GT(lines.size(), linesBefore);
  // A new environment only once the old browser process has let go of the user data folder.
  const auto firstNew = std::find_if(lines.begin() + linesBefore, lines.end(),
                                     [](const auto& l) { return l.starts_with("environment "); });
  EXPECT_NE(std::find(lines.begin() + linesBefore, firstNew, "browser-exited"), firstNew)
      << logText();
  for (const auto& old : {view_, placeholderView}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), "closed " + old), lines.end()) << old;
  }
  // Still the window the parent was told of, on screen, its new page answered.
  const std::string newView = viewsOf("w1")[1];
  EXPECT_EQ(std::to_string(reinterpret_cast<uintptr_t>(
                ::GetAncestor(reinterpret_cast<HWND>(std::stoull(newView, nullptr, 16)), GA_ROOT))),
            (*ready)["hwnd"]);
  EXPECT_TRUE(window_probe::waitMapState((*ready)["hwnd"], "viewable"));
  pageCallsIn(newView, "k:2", "__goGetWorkArea");
  EXPECT_TRUE(answered(newView, "k:2")) << logText();
  const std::string newPlaceholder = viewsOf("__idle_1__")[1];
  pageCallsIn(newPlaceholder, "k:3", "__goGetWorkArea");
  EXPECT_TRUE(answered(newPlaceholder, "k:3")) << logText();
}

TEST_F(WindowHost, AWindowOutOfSightRestsItsViewAndShowsItPainted) {
  // Shown: the page loaded out of sight is hidden and shown once more to make it paint.
  pageCalls("k:1", "__goReady", "[]");
  ASSERT_TRUE(host.waitEvent("window_ready", 10s));
  EXPECT_TRUE(waitVisibility(view_, "01")) << logText();
  pageCalls("k:2", "__goMinimize", "[]");
  EXPECT_TRUE(waitVisibility(view_, "010")) << logText();
  ASSERT_EQ(host.request(R"({"cmd":"activate","id":"a","window_id":"w1"})", "a", 10s),
            R"({"type":"result","id":"a","ok":true})");
  EXPECT_TRUE(waitVisibility(view_, "0101")) << logText();
  // Hidden, it waits in the pool (without a pool it would close).
  ASSERT_EQ(host.request(R"({"cmd":"preload","id":"p","count":1})", "p", 30s),
            R"({"type":"result","id":"p","ok":true})");
  ASSERT_EQ(host.request(R"({"cmd":"hide","id":"h","window_id":"w1","lease_id":"l1"})", "h", 10s),
            R"({"type":"result","id":"h","ok":true})");
  EXPECT_TRUE(waitVisibility(view_, "01010")) << logText();
  EXPECT_FALSE(sawLine("closed " + view_));
}

TEST_F(WindowHost, APooledPageRendersForItsPrePaintThenRestsUntilShown) {
  ASSERT_EQ(host.request(R"({"cmd":"preload","id":"p","count":1})", "p", 30s),
            R"({"type":"result","id":"p","ok":true})");
  ASSERT_TRUE(testsupport::eventually([&] { return viewsOf("__idle_1__").size() == 1; }, 30s));
  const std::string placeholder = viewsOf("__idle_1__")[0];
  pageCallsIn(placeholder, "k:1", "__goReady");
  EXPECT_TRUE(waitVisibility(placeholder, "0")) << logText();
  EXPECT_TRUE(testing_support::waitForFileContaining(host.logPath(), "隐藏预绘制完成", 5s));
  // Nothing of the pooled page is let go of meanwhile.
  EXPECT_FALSE(sawLine("closed " + placeholder));
  ASSERT_EQ(host.request(R"({"cmd":"show","id":"s","window_id":"w2","lease_id":"l2",)"
                         R"("placeholder":"__idle_1__","serial":"dev2",)"
                         R"("rect":{"x":20,"y":20,"w":300,"h":500}})",
                         "s", 30s),
            R"({"type":"result","id":"s","ok":true})");
  pageCallsIn(placeholder, "k:2", "__goReady");
  EXPECT_TRUE(waitVisibility(placeholder, "0101")) << logText();
}

TEST_F(WindowHost, EveryEnvironmentStartsTheBrowserAlike) {
  // Each window thread makes its own environment, on the one user data folder.
  ASSERT_EQ(host.request(R"({"cmd":"open","id":"o2","window_id":"w2","lease_id":"l2",)"
                         R"("serial":"dev2"})",
                         "o2", 30s),
            R"({"type":"result","id":"o2","ok":true})");
  size_t environments = 0, withArguments = 0;
  EXPECT_TRUE(testsupport::eventually([&] {
    environments = withArguments = 0;
    for (const auto& line : logLines()) {
      environments += line.starts_with("environment ");
      withArguments += line == "browser-arguments --autoplay-policy=no-user-gesture-required";
    }
    return environments >= 2;
  })) << logText();
  EXPECT_EQ(withArguments, environments) << logText();
  EXPECT_FALSE(testing_support::waitForFileContaining(host.logPath(), "WebView2 环境创建失败", 0s));
}

TEST_F(WindowHost, AMovedWindowTellsItsEngine) {
  pageCalls("k:1", "__goReady", "[]");
  ASSERT_TRUE(host.waitEvent("window_ready", 10s));
  const size_t before = [&] {
    size_t n = 0;
    for (const auto& line : logLines()) n += line == "parent-moved " + view_;
    return n;
  }();
  pageCalls("k:2", "__goResize", "[140,150,320,480]");
  EXPECT_TRUE(testsupport::eventually([&] {
    size_t n = 0;
    for (const auto& line : logLines()) n += line == "parent-moved " + view_;
    return n > before;
  })) << logText();
}

// The recording functions through vistel.exe: a file beside the program under the window's
// serial, the fragments appended in order, arguments checked like every function's.
TEST_F(WindowHost, TheRecordingFunctionsWriteTheFileBesideTheProgram) {
  namespace fs = std::filesystem;
  const fs::path folder =
      base::utf8ToPath(vistel_test::windowHostProgram()).parent_path() / "recordings" / "dev1";
  std::error_code ec;
  fs::remove_all(folder, ec);
  const auto answered = [&](const std::string& prefix) {
    return testsupport::eventually([&] {
      for (const auto& line : logLines()) {
        if (line.starts_with(reply(prefix))) return true;
      }
      return false;
    });
  };
  pageCalls("r:1", "__goStartRecording", R"([""])");
  // The file's path, and where the page may post the fragments' bytes instead.
  EXPECT_TRUE(answered(R"({"id":"r:1","result":{"path":")")) << logText();
  pageCalls("r:2", "__goAppendRecording", R"(["aGVhZCw="])");  // "head,"
  pageCalls("r:3", "__goAppendRecording", "[5]");
  pageCalls("r:4", "__goAppendRecording", R"(["ZnJhZ21lbnQ="])");  // "fragment"
  pageCalls("r:5", "__goStopRecording", "[]");
  pageCalls("r:6", "__goAppendRecording", R"(["bGF0ZQ=="])");  // "late"
  EXPECT_TRUE(waitLine(reply(R"({"id":"r:2","result":null})"))) << logText();
  EXPECT_TRUE(waitLine(
      reply(R"({"error":"__goAppendRecording: argument 1: cannot use 5 as text","id":"r:3"})")))
      << logText();
  EXPECT_TRUE(waitLine(reply(R"({"id":"r:5","result":null})"))) << logText();
  // After the stop there is no file to append to.
  EXPECT_TRUE(testsupport::eventually([&] {
    for (const auto& line : logLines()) {
      if (line.starts_with(reply(R"({"error":)")) && line.ends_with(R"(,"id":"r:6"})")) return true;
    }
    return false;
  })) << logText();
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder, ec)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".mp4");
  auto content = platform::readFile(base::pathToUtf8(files[0]));
  fs::remove_all(folder, ec);
  fs::remove(folder.parent_path(), ec);  // only when empty
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "head,fragment");
}

}  // namespace

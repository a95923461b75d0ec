// vistel.exe's windows on the Chromium-backed double, where the real engine's terms can be seen:
// its browser process ending under every window, and the page's sound starting without a gesture
// once the window has audio focus.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/polling.h"
#include "tests/support/vistel_host.h"
#include "tests/support/window_probe.h"
#include "tests/windows/webview2_chromium_double/test_hooks.h"
#include "tests/windows/webview2_loader_double/channel.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vistel_test::HostFixture;

class EngineTerms : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    host.options().setEnv["WEBVIEW2_DOUBLE_LOG"] = logPath_;
    host.options().setEnv["ORVANE_WSRELAY_PORT"] = "9";
    host.options().setEnv["VISTEL_TEST_SHOW_FALLBACK_MS"] = "60000";
    ASSERT_TRUE(host.startReady());
    ASSERT_EQ(host.request(R"({"cmd":"open","id":"o","window_id":"w1","lease_id":"l1",)"
                           R"("serial":"dev1"})",
                           "o", 30s),
              R"({"type":"result","id":"o","ok":true})");
    ready_ = host.waitEvent("window_ready", 60s);
    ASSERT_TRUE(ready_) << logText();
    ASSERT_EQ(viewsOf("w1").size(), 1u) << logText();
  }

  std::string logText() const { return testsupport::readAll(logPath_); }
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::istringstream text(logText());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // The views that loaded a document for the window id, in order.
  std::vector<std::string> viewsOf(const std::string& windowId) const {
    std::vector<std::string> views;
    for (const auto& line : logLines()) {
      if (!line.starts_with("document ") ||
          line.find("window_id=" + windowId + "&") == std::string::npos) {
        continue;
      }
      const std::string view = line.substr(9, line.find(' ', 9) - 9);
      if (std::find(views.begin(), views.end(), view) == views.end()) views.push_back(view);
    }
    return views;
  }
  static HWND windowOf(const std::string& view) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(view, nullptr, 16)));
  }
  // The awaited value of an expression run in the view's page, as JSON text.
  std::string evaluate(const std::string& view, const std::string& expression,
                       ULONG_PTR action = webview2_chromium::kEvaluate) {
    const std::string prefix = "evaluated " + view + " ";
    size_t seen = 0;
    for (const auto& line : logLines()) seen += line.starts_with(prefix);
    COPYDATASTRUCT data{action, static_cast<DWORD>(expression.size()),
                        const_cast<char*>(expression.data())};
    send(view, data);
    std::string value;
    testsupport::eventually(
        [&] {
          size_t n = 0;
          for (const auto& line : logLines()) {
            if (line.starts_with(prefix) && ++n > seen) {
              value = line.substr(prefix.size());
              return true;
            }
          }
          return false;
        },
        20s);
    return value;
  }
  void endBrowserProcess(const std::string& view) {
    const std::string kind =
        std::to_string(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    COPYDATASTRUCT data{static_cast<ULONG_PTR>(webview2_double::PageAction::ProcessFailed),
                        static_cast<DWORD>(kind.size()), const_cast<char*>(kind.data())};
    send(view, data);
  }
  // The double takes the request on the view's thread; a thread that hangs fails the test.
  static void send(const std::string& view, COPYDATASTRUCT& data) {
    DWORD_PTR result = 0;
    EXPECT_NE(::SendMessageTimeoutW(windowOf(view), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                    SMTO_ABORTIFHUNG, 20'000, &result),
              0)
        << "view " << view << " does not answer";
  }

  testing_support::TempDir temp_;
  std::string logPath_ = temp_.file("double.log");
  HostFixture host{VISTEL_CHROMIUM_WINDOW_HOST};
  std::optional<json> ready_;
};

// The page's own functions answer in the view, from the page that should be there.
constexpr char kPageCheck[] = R"((async () => ({
  page: new URLSearchParams(location.search).get('window_id') + '/' +
        new URLSearchParams(location.search).get('serial'),
  pos: typeof (await __goGetPos()).w,
}))())";

TEST_F(EngineTerms, TheBrowserProcessEndingBringsEveryWindowBackWithItsPage) {
  ASSERT_EQ(host.request(R"({"cmd":"preload","id":"p","count":1})", "p", 30s),
            R"({"type":"result","id":"p","ok":true})");
  ASSERT_TRUE(testsupport::eventually([&] { return viewsOf("__idle_1__").size() == 1; }, 60s))
      << logText();
  endBrowserProcess(viewsOf("w1")[0]);
  // The shown device window and the waiting placeholder, each in a new view on a new browser.
  ASSERT_TRUE(testsupport::eventually(
      [&] { return viewsOf("w1").size() == 2 && viewsOf("__idle_1__").size() == 2; }, 90s))
      << logText();
  const std::string device = viewsOf("w1")[1];
  EXPECT_EQ(std::to_string(reinterpret_cast<uintptr_t>(::GetAncestor(windowOf(device), GA_ROOT))),
            (*ready_)["hwnd"]);
  EXPECT_TRUE(window_probe::waitMapState((*ready_)["hwnd"], "viewable"));
  EXPECT_EQ(evaluate(device, kPageCheck), R"({"page":"w1/dev1","pos":"number"})") << logText();
  EXPECT_EQ(evaluate(viewsOf("__idle_1__")[1], kPageCheck),
            R"({"page":"__idle_1__/__idle_1__","pos":"number"})")
      << logText();
  // Windows shown afterwards come from the pool as before.
  ASSERT_EQ(host.request(R"({"cmd":"show","id":"s","window_id":"w2","lease_id":"l2",)"
                         R"("placeholder":"__idle_1__","serial":"dev2"})",
                         "s", 30s),
            R"({"type":"result","id":"s","ok":true})");
  auto shown = host.waitEvent("window_ready", 60s);
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["window_id"], "w2");
}

// Watches the page's own audio context from its next resume on, then takes audio focus away and
// lets the host give it back: the page resumes its context with no gesture anywhere.
constexpr char kSoundAfterFocus[] = R"((async () => {
  const seen = [];
  const resume = AudioContext.prototype.resume;
  AudioContext.prototype.resume = function () {
    const started = resume.call(this);
    started.then(() => seen.push(this.state), () => seen.push('refused'));
    return started;
  };
  const focus = (id) => {
    window.__vistelAudioFocus = id;
    window.dispatchEvent(new Event('vistel-audio-focus'));
  };
  focus('someone else');
  await new Promise((r) => setTimeout(r, 300));
  focus('w1');
  for (let i = 0; i < 50 && seen.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
  return { started: seen[0] ?? 'not resumed', activated: navigator.userActivation.hasBeenActive };
})())";

TEST_F(EngineTerms, TheWindowsSoundStartsWithAudioFocusAndNoGesture) {
  const std::string view = viewsOf("w1")[0];
  EXPECT_EQ(evaluate(view, kSoundAfterFocus, webview2_chromium::kEvaluateWithoutGesture),
            R"({"activated":false,"started":"running"})")
      << logText();
}

}  // namespace

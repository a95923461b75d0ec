// A page's requests for new windows, made with real clicks on a link in a real window: only the
// addresses the page could open outside through its own bridge function reach the browser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "tests/support/child_process.h"
#include "tests/vistel/window_test_support.h"

namespace vistel {
namespace {

using namespace window_test;

// The page's link aims at another window; each click moves it on to the next address.
std::string linkPage(const std::vector<std::string>& addresses) {
  return "const targets = " + base::Json(addresses).dump() + R"(;
  document.body.style.margin = '0';
  const link = document.createElement('a');
  link.target = '_blank';
  link.textContent = 'open';
  link.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;display:block';
  document.body.appendChild(link);
  let shown = 0;
  link.href = targets[0];
  link.addEventListener('click', () => setTimeout(() => {
    shown += 1;
    if (shown < targets.length) link.href = targets[shown];
    report({ready: shown});
  }, 200));
  await report({ready: 0});
)";
}

class WindowNewWindowTest : public WindowTestBase {
 protected:
  // The desktop's default handler for http and https, in a configuration of the test's own, is
  // a "browser" that only writes down each address it is asked to open.
  void installRecordingBrowser() {
    const std::string data = home.file("data"), config = home.file("config");
    ::mkdir(data.c_str(), 0700);
    ::mkdir((data + "/applications").c_str(), 0700);
    ::mkdir(config.c_str(), 0700);
    const std::string script = home.file("browser.sh");
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << opened() << "\n";
    ::chmod(script.c_str(), 0755);
    std::ofstream(data + "/applications/recording-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << script
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(config + "/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=recording-browser.desktop\n"
        << "x-scheme-handler/https=recording-browser.desktop\n";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }

  std::string opened() const { return home.file("opened.txt"); }

  std::set<std::string> openedAddresses() const {
    std::ifstream in(opened());
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  }

  // Clicks the middle of the window until the page has taken the click.
  bool clickLink(unsigned long hwnd, int next) {
    const auto g = queryXWindow(hwnd);
    const std::string click = "xdotool mousemove --sync " + std::to_string(g.x + g.width / 2) +
                              " " + std::to_string(g.y + g.height / 2) + " click 1";
    const std::string taken = R"({"ready":)" + std::to_string(next) + "}";
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (std::system(click.c_str()) != 0) return false;
      if (server->waitReport(taken, 3s)) return true;
    }
    return false;
  }

  testing_support::TempDir home;
};

TEST_F(WindowNewWindowTest, OnlyAllowedAddressesReachTheBrowser) {
  installRecordingBrowser();
  const std::vector<std::string> refused = {"http://user:secret@evil.example/",
                                            "http://user@evil.example/a", "ftp://evil.example/"};
  const std::set<std::string> allowed = {"http://allowed.example/a",
                                         "https://allowed.example/b?c=1"};
  std::vector<std::string> addresses = refused;
  addresses.insert(addresses.end(), allowed.begin(), allowed.end());
  start(linkPage(addresses), 500);

  auto ready = openAndWaitReady("dev1");
  ASSERT_TRUE(ready) << log.text();
  const unsigned long hwnd = hwndOf(*ready);
  ASSERT_TRUE(server->waitReport(R"({"ready":0})")) << log.text();
  for (size_t i = 0; i < addresses.size(); ++i) {
    ASSERT_TRUE(clickLink(hwnd, static_cast<int>(i) + 1)) << addresses[i] << "\n" << log.text();
  }

  // The browser runs on its own; the last address opened is the last one clicked.
  ASSERT_TRUE(testing_support::waitForFileContaining(opened(), "https://allowed.example/b?c=1"))
      << log.text();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(openedAddresses(), allowed);
  EXPECT_TRUE(log.contains("[Window] 系统浏览器打开失败: 浏览器地址无效")) << log.text();
}

}  // namespace
}  // namespace vistel

// Which addresses a window's web view may load and which pages may use the bridge.
#include <gtest/gtest.h>

#include "platform/navigation_policy.h"

namespace platform::gui {
namespace {

const std::string kOrigin = "http://127.0.0.1:8080";

TEST(WindowNavigationPolicy, OwnPagesMayCallAndLoadOthersMayNot) {
  struct Case {
    std::string uri;
    bool ownPage;
    bool mayLoad;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", true, true},
      {"http://127.0.0.1:8080/", true, true},
      {"http://127.0.0.1:8080/?window_id=w&serial=s", true, true},
      {"http://127.0.0.1:8080?serial=s", true, true},
      {"http://127.0.0.1:8080#top", true, true},
      {"about:blank", false, true},
      // Another port that starts with ours, or a host that starts with ours.
      {"http://127.0.0.1:80801/", false, false},
      {"http://127.0.0.1:8080.evil.example/", false, false},
      {"http://127.0.0.1:8080@evil.example/", false, false},
      {"http://127.0.0.1:8081/", false, false},
      {"https://127.0.0.1:8080/", false, false},
      {"http://localhost:8080/", false, false},
      {"https://example.com/", false, false},
      {"about:blank#x", false, false},
      {"javascript:alert(1)", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isOwnPage(c.uri, kOrigin), c.ownPage) << "uri: " << c.uri;
    EXPECT_EQ(mayNavigate(c.uri, kOrigin), c.mayLoad) << "uri: " << c.uri;
  }
}

TEST(WindowNavigationPolicy, WithoutAnOriginOnlyTheBlankPageLoads) {
  for (const std::string uri : {"http://127.0.0.1:8080/", "", "http://x/"}) {
    EXPECT_FALSE(isOwnPage(uri, "")) << "uri: " << uri;
    EXPECT_FALSE(mayNavigate(uri, "")) << "uri: " << uri;
  }
  EXPECT_TRUE(mayNavigate("about:blank", ""));
}

TEST(WindowNavigationPolicy, BridgeScriptPatternDropsThePort) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1/*"},
      {"http://127.0.0.1", "http://127.0.0.1/*"},
      {"http://[::1]:8080", "http://[::1]/*"},
      {"127.0.0.1:8080", "127.0.0.1:8080/*"},
  };
  for (const auto& [origin, pattern] : cases) {
    EXPECT_EQ(bridgeInjectionPattern(origin), pattern) << "origin: " << origin;
  }
}

}  // namespace
}  // namespace platform::gui

// The computer's clipboard text as the page reads it, put there by another program.
#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "tests/support/clipboard_owner.h"
#include "tests/support/polling.h"

namespace vistel {
namespace {

using testsupport::ClipboardOwner;

// The owner may take a moment to announce itself; what the clipboard answers last is kept.
std::string settledText(const std::string& expected) {
  std::string last;
  testsupport::eventually(
      [&] {
        auto text = platform::readClipboardText();
        last = text ? *text : "<error: " + text.error().text() + ">";
        return last == expected;
      },
      std::chrono::seconds(5));
  return last;
}

// One test: the clipboard belongs to the whole desktop, and test processes may run side by side.
TEST(DesktopClipboard, TextComesBackAsTheSameUtf8AndNoTextIsAnError) {
  const std::string texts[] = {
      "plain ascii",
      "设备剪贴板：中文",
      "emoji outside the basic plane 😀 and é",
      "two\nlines\tand a tab",
  };
  for (const auto& text : texts) {
    auto owner = ClipboardOwner::offerText(text);
    ASSERT_TRUE(owner);
    EXPECT_EQ(settledText(text), text);
  }

  auto picture = ClipboardOwner::offerPictureOnly();
  ASSERT_TRUE(picture);
  EXPECT_EQ(settledText("<error: clipboard holds no text>"), "<error: clipboard holds no text>");
}

}  // namespace
}  // namespace vistel

// Choosing the audio-focus holder and the script that announces it.
#include <gtest/gtest.h>

#include "vistel/windows/audio_focus.h"

namespace vistel {
namespace {

// Checks which window holds the audio focus and the script that tells a page about it.
// selectAudioFocus takes the candidate windows, the foreground handle and the previous order, and
// returns the holder as an index into the candidates together with the new order, most recent
// holder first. A window is known by its id and lease together, so tests build candidates from
// both. The script test then checks how an id is quoted.
FocusCandidate candidate(const std::string& id, const std::string& lease,
                         platform::NativeHandle hwnd) {
  return FocusCandidate{nullptr, id, lease, "dev-" + id, "__idle_" + id + "__", hwnd, id};
}

std::string describe(const std::vector<AudioFocusKey>& order) {
  std::string text;
  for (const auto& k : order) text += k.windowID + "/" + k.leaseID + " ";
  return text;
}

// A window whose handle equals a nonzero target comes first, then the previous order without the
// keys that are gone. Only when both give nothing does the smallest id win, compared bytewise, so
// "w10" comes before "w2".
TEST(SelectAudioFocus, HolderAndOrder) {
  const auto w1 = candidate("w1", "a", 11);
  const auto w2 = candidate("w2", "b", 22);
  const auto w10 = candidate("w10", "c", 33);
  const auto w2Rebound = candidate("w2", "b2", 22);
  struct Case {
    const char* name;
    std::vector<FocusCandidate> candidates;
    platform::NativeHandle target;
    std::vector<AudioFocusKey> previous;
    std::string holder;  // window id, empty for none
    std::vector<AudioFocusKey> order;
  };
  const std::vector<Case> cases = {
      {"no windows", {}, 11, {{"w1", "a"}}, "", {}},
      {"none focused yet: smallest id", {w2, w1}, 0, {}, "w1", {{"w1", "a"}}},
      {"bytewise: w10 before w2", {w2, w10}, 0, {}, "w10", {{"w10", "c"}}},
      {"foreground first, history after",
       {w1, w2},
       22,
       {{"w1", "a"}},
       "w2",
       {{"w2", "b"}, {"w1", "a"}}},
      {"another program in front: history holds",
       {w1, w2},
       999,
       {{"w2", "b"}, {"w1", "a"}},
       "w2",
       {{"w2", "b"}, {"w1", "a"}}},
      {"hidden window drops out", {w1}, 999, {{"w2", "b"}, {"w1", "a"}}, "w1", {{"w1", "a"}}},
      {"rebound under a new lease is a new key",
       {w1, w2Rebound},
       0,
       {{"w2", "b"}, {"w1", "a"}},
       "w1",
       {{"w1", "a"}}},
      {"target 0 matches no handle-0 window",
       {candidate("w3", "d", 0), w2},
       0,
       {},
       "w2",
       {{"w2", "b"}}},
  };
  for (const auto& c : cases) {
    const auto choice = selectAudioFocus(c.candidates, c.target, c.previous);
    // The holder is an optional index, so it is tested before it is used; no holder becomes an
    // empty id.
    const std::string holder = choice.holder ? c.candidates[*choice.holder].WindowID : "";
    EXPECT_EQ(holder, c.holder) << c.name;
    EXPECT_EQ(choice.order, c.order) << c.name << ": got " << describe(choice.order);
  }
}

// Target 0 matches no window, so the history decides, and its one key fits both candidates. The
// index tells them apart, since their id and lease are the same.
TEST(SelectAudioFocus, TheLaterOfTwoEqualKeysWins) {
  const std::vector<FocusCandidate> both = {candidate("w1", "a", 11), candidate("w1", "a", 12)};
  const auto choice = selectAudioFocus(both, 0, {{"w1", "a"}});
  ASSERT_TRUE(choice.holder);
  EXPECT_EQ(*choice.holder, 1u);
}

// The id goes into a single-quoted JavaScript string, so quotes, backslashes and line ends must be
// escaped. A backslash before a quote needs both: two characters become four. U+2028 is included
// because older JavaScript treats it as a line end inside a string.
TEST(AudioFocusScript, CarriesAnyWindowIdUnchanged) {
  struct Case {
    std::string id, quoted;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"w1", "w1"},
      {"it's", R"(it\'s)"},
      {R"(a\b)", R"(a\\b)"},
      {R"(\')", R"(\\\')"},
      {"line\nbreak", R"(line\nbreak)"},
      {"sep\xE2\x80\xA8x", R"(sep\u2028x)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audioFocusScript(c.id),
              "window.__vistelAudioFocus='" + c.quoted +
                  "';window.dispatchEvent(new Event('vistel-audio-focus'));")
        << c.id;
  }
}

}  // namespace
}  // namespace vistel

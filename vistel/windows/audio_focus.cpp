#include "vistel/windows/audio_focus.h"

#include <algorithm>
#include <map>

namespace vistel {
namespace {

// The id as the body of a single-quoted script string. Line ends and the two Unicode line
// separators are escaped as well, so that any id reaches the page unchanged.
std::string escapeForSingleQuotes(const std::string& id) {
  std::string out;
  out.reserve(id.size());
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\xE2' && i + 2 < id.size() && id[i + 1] == '\x80' &&
               (id[i + 2] == '\xA8' || id[i + 2] == '\xA9')) {
      out += id[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

AudioFocusChoice selectAudioFocus(const std::vector<FocusCandidate>& candidates,
                                  platform::NativeHandle target,
                                  const std::vector<AudioFocusKey>& previousOrder) {
  const auto lessKey = [](const AudioFocusKey& a, const AudioFocusKey& b) {
    return a.windowID != b.windowID ? a.windowID < b.windowID : a.leaseID < b.leaseID;
  };
  std::map<AudioFocusKey, size_t, decltype(lessKey)> byKey(lessKey);
  std::optional<size_t> foreground;
  for (size_t i = 0; i < candidates.size(); ++i) {
    byKey[candidates[i].key()] = i;  // the later of two equal keys wins
    if (target != 0 && candidates[i].hwnd == target) foreground = i;
  }

  AudioFocusChoice choice;
  std::optional<AudioFocusKey> foregroundKey;
  if (foreground) {
    foregroundKey = candidates[*foreground].key();
    choice.order.push_back(*foregroundKey);
  }
  for (const auto& key : previousOrder) {
    if (!byKey.contains(key) || key == foregroundKey) continue;
    if (std::find(choice.order.begin(), choice.order.end(), key) != choice.order.end()) continue;
    choice.order.push_back(key);
  }
  if (choice.order.empty() && !candidates.empty()) {
    size_t smallest = 0;
    for (size_t i = 1; i < candidates.size(); ++i) {
      // std::string compares bytes as char; the order must be that of unsigned bytes.
      const auto& a = candidates[i].WindowID;
      const auto& b = candidates[smallest].WindowID;
      if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
          })) {
        smallest = i;
      }
    }
    choice.order.push_back(candidates[smallest].key());
  }
  if (!choice.order.empty()) choice.holder = byKey.at(choice.order.front());
  return choice;
}

std::string audioFocusScript(const std::string& windowId) {
  return "window.__vistelAudioFocus='" + escapeForSingleQuotes(windowId) +
         "';window.dispatchEvent(new Event('vistel-audio-focus'));";
}

}  // namespace vistel

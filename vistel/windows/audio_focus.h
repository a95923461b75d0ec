#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/native_handle.h"
#include "vistel/windows/window_info.h"

namespace vistel {

// One binding of one window: a window rebound under a new lease has a new key.
struct AudioFocusKey {
  std::string windowID, leaseID;
  bool operator==(const AudioFocusKey&) const = default;
};

// A visible device window at one focus tick, its identity copied under the registry lock.
struct FocusCandidate {
  WindowRef record;
  std::string WindowID, LeaseID, Serial, Placeholder;
  platform::NativeHandle hwnd = 0;
  std::string PageWindowID;  // how the window's page knows itself; WindowID when unknown
  AudioFocusKey key() const { return {WindowID, LeaseID}; }
};

struct AudioFocusChoice {
  std::optional<size_t> holder;      // index into the candidates
  std::vector<AudioFocusKey> order;  // most recently focused first
};

// Which candidate holds audio focus: the one whose handle is the foreground target, else the
// most recently focused one still visible, else the one with the smallest window id (bytewise).
// Pure; the focus watcher calls it under the registry lock.
AudioFocusChoice selectAudioFocus(const std::vector<FocusCandidate>& candidates,
                                  platform::NativeHandle target,
                                  const std::vector<AudioFocusKey>& previousOrder);

// The script that tells a page which window holds audio focus (empty id: none).
std::string audioFocusScript(const std::string& windowId);

}  // namespace vistel

namespace vistel {

// Sends the audio-focus script with windowId to every candidate's page, on each window's own
// thread. Never under the registry lock.
void broadcastAudioFocus(const std::vector<FocusCandidate>& candidates,
                         const std::string& windowId);

}  // namespace vistel

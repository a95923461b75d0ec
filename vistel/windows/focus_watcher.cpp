// The focus watcher: which device window is in front, which one plays sound, and telling
// every visible page and the parent about it.
#include "base/log.h"
#include "platform/stack_trace.h"
#include "platform/window_ops.h"
#include "vistel/host/ipc.h"
#include "vistel/windows/audio_focus.h"
#include "vistel/windows/manager_state.h"
#include "vistel/windows/ticker.h"
#include "vistel/windows/window_identity.h"

namespace vistel {
namespace {

using ManagerRef = std::shared_ptr<WindowManager::State>;

// Owned by the watcher task alone.
struct FocusWatcherState {
  // Last tick's focus history. selectAudioFocus takes it as input and its result replaces it, so
  // keys of windows no longer visible drop out.
  std::vector<AudioFocusKey> order;
  // Starts as two empty strings, equal to the key of no holder, so a first tick without candidates
  // announces nothing.
  AudioFocusKey announced;
};

// Visible device windows, in registry order. Registry lock held.
std::vector<FocusCandidate> collectCandidatesLocked(WindowManager::State& m) {
  std::vector<FocusCandidate> candidates;
  for (const auto& [key, r] : m.windows) {
    const auto handle = r->hwnd.load();
    if (r->destroyed.load() != 0 || r->shown.load() != 1 || handle == 0) continue;
    if (!platform::isWindow(handle)) continue;
    const std::string& pageId = r->PageWindowID.empty() ? r->WindowID : r->PageWindowID;
    candidates.push_back({r, r->WindowID, r->LeaseID, r->Serial, r->Placeholder, handle, pageId});
  }
  return candidates;
}

// On the window thread: runs the script unless the view was destroyed meanwhile.
void evaluateFocusScript(const WindowRef& r, const std::string& placeholder,
                         const std::string& script) {
  try {
    // The view may have ended between dispatch and this run, so both conditions are tested again,
    // under the mutex held through evaluate.
    std::lock_guard lock(r->webviewMu);
    if (r->destroyed.load() != 0 || !r->webview) return;
    (void)r->webview->evaluate(script);
  } catch (const std::exception& e) {
    base::logf("[FocusWatcher] Eval panic placeholder={}: {}\n{}", placeholder, e.what(),
               platform::currentStackTrace());
  }
}

void focusTick(const ManagerRef& m, FocusWatcherState& state) {
  const platform::NativeHandle target = platform::activeWindow();
  std::vector<FocusCandidate> candidates;
  WindowIdentity holder;
  std::string holderPageId;
  {
    std::lock_guard lock(m->mu);
    candidates = collectCandidatesLocked(*m);
    auto choice = selectAudioFocus(candidates, target, state.order);
    // Moving the order out leaves choice.holder usable, since it is an index into candidates. With
    // order [A, B] and both visible, a foreground B gives [B, A]; a foreground outside the
    // candidates keeps A as holder.
    state.order = std::move(choice.order);
    if (choice.holder) {
      const auto& h = candidates[*choice.holder];
      holder = {h.WindowID, h.LeaseID, h.Serial, h.Placeholder};
      holderPageId = h.PageWindowID;
    }
  }
  // The pages compare the holder with the window id they were loaded with.
  broadcastAudioFocus(candidates, holderPageId);
  const AudioFocusKey key{holder.WindowID, holder.LeaseID};
  // The broadcast above comes before this return, so pages are sent the holder on every tick,
  // including one loaded since the last, while the parent hears only changes. The lease is part of
  // the key, so a rebound window counts as a change.
  if (key == state.announced) return;
  // Recorded even for an empty holder, so A, then none, then A again announces A twice.
  state.announced = key;
  if (!holder.WindowID.empty() && m->ipc != nullptr) {
    expectRegistryUnlocked("large_focused");
    m->ipc->SendWindowEvent("large_focused", holder.WindowID, holder.LeaseID, holder.Serial);
  }
}

}  // namespace

void broadcastAudioFocus(const std::vector<FocusCandidate>& candidates,
                         const std::string& windowId) {
  expectRegistryUnlocked("audio focus broadcast");
  const std::string script = audioFocusScript(windowId);
  for (const auto& c : candidates) {
    const auto& r = c.record;
    if (r->destroyed.load() != 0) continue;
    std::lock_guard lock(r->webviewMu);
    if (!r->webview || r->destroyed.load() != 0) continue;
    // Caught per window, so an exception from one dispatch does not keep the script from the rest.
    try {
      auto dispatched = r->webview->dispatch([r, placeholder = c.Placeholder, script] {
        evaluateFocusScript(r, placeholder, script);
      });
      if (!dispatched) {
        base::logf("[FocusWatcher] Dispatch panic placeholder={}: {}\n{}", c.Placeholder,
                   dispatched.error().text(), platform::currentStackTrace());
      }
    } catch (const std::exception& e) {
      base::logf("[FocusWatcher] Dispatch panic placeholder={}: {}\n{}", c.Placeholder, e.what(),
                 platform::currentStackTrace());
    }
  }
}

void WindowManager::StartFocusWatcher() {
  auto state = std::make_shared<FocusWatcherState>();
  // The callback shares ownership of the state, which therefore outlives this call and carries
  // over from tick to tick.
  startTicker(state_, "FocusWatcher", state_->timing.focusWatch,
              [state](const ManagerRef& m) { focusTick(m, *state); });
  base::logf("[Window] FocusWatcher 已启动（每 500ms 检测聚焦窗口）");
}

}  // namespace vistel

#pragma once

#include <string>

#include "vistel/windows/manager_state.h"
#include "vistel/windows/window_identity.h"

namespace vistel {

// Reports "window_ready" for the window with identity id and handle. Never under the registry
// lock.
void sendWindowReady(WindowManager::State& m, const WindowIdentity& id,
                     platform::NativeHandle handle);

// Shows r once per binding and reports "window_ready". Any thread but never under the
// registry lock.
void showOnce(WindowManager::State& m, const WindowRef& r, const std::string& reason);

// The bound-window fall-back: after the show fall-back time, shows r anyway when its page has not
// said ready, unless it was rebound meanwhile (its serial is no longer initSerial). Returns at
// once; waits on a task of its own.
void startShowFallback(const std::shared_ptr<WindowManager::State>& m, const WindowRef& r,
                       std::string initSerial);

// The reuse fall-back: a placeholder ignores its page's ready report, so after the reuse
// fall-back time this shows a pool window Open bound to boundSerial, unless it was rebound or
// shown meanwhile. Returns at once; waits on a task of its own.
void startReuseFallback(const std::shared_ptr<WindowManager::State>& m, const WindowRef& r,
                        std::string boundSerial);

}  // namespace vistel

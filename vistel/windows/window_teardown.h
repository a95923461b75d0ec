#pragma once

#include "vistel/windows/manager_state.h"

namespace vistel {

// The window thread's last step, on every way out: destroys the web view (when destroyArmed,
// i.e. one was made), drops r from the registry and the pool, reports "window_closed" for a
// bound window and fires done. Never throws. Window thread.
void tearDown(WindowManager::State& m, const WindowRef& r, bool destroyArmed);

}  // namespace vistel

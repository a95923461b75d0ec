#pragma once

#include "vistel/windows/manager_state.h"

namespace vistel {

// Test builds (VISTEL_TEST_HOOKS) let the environment shorten the window layer's waits and the
// benchmark pick how web processes are made; a release build knows none of these names and keeps
// the defaults.
void applyTestHooks(WindowTiming& timing, WindowEngine& engine);

}  // namespace vistel

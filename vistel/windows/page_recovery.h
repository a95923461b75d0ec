#pragma once

#include <string>

#include "vistel/windows/manager_state.h"

namespace vistel {

// The page's web process died (reason says how): loads the page r should show now, so it does
// not stay blank. A bound window gets its device page (the page reconnects under the same
// binding), a pooled one its placeholder page. Window thread.
void recoverPage(WindowManager::State& m, const WindowRef& r, const std::string& reason);

}  // namespace vistel

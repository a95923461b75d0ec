#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "vistel/windows/manager_state.h"

namespace vistel {

// Runs check every interval on a background thread of its own, the first time one interval
// after the start, until the manager stops. Checks never overlap; ticks that fall due during a
// check lead to at most one more check right after it. A failing check is logged and the
// ticker goes on.
void startTicker(const std::shared_ptr<WindowManager::State>& m, std::string name,
                 std::chrono::milliseconds interval,
                 std::function<void(const std::shared_ptr<WindowManager::State>&)> check);

}  // namespace vistel

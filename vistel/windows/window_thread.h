#pragma once

#include <memory>

#include "vistel/windows/manager_state.h"

namespace vistel {

// Runs the window thread for r on a new OS thread of its own and returns. idle: r is a
// placeholder for the pool, else a window bound to a device.
void startWindowThread(const std::shared_ptr<WindowManager::State>& m, const WindowRef& r,
                       bool idle);

// The window thread: creates, prepares and runs the window, then tears it down. Runs on the
// calling thread, which becomes the window's thread, until the window has ended.
void runWindow(const std::shared_ptr<WindowManager::State>& m, const WindowRef& r, bool idle);

}  // namespace vistel

#pragma once

#include <chrono>
#include <cstdint>

#include "platform/native_handle.h"
#include "vistel/windows/manager_state.h"

namespace vistel {

// Fires r's quit unless it has fired already. Never under the registry lock.
void fireQuit(const WindowRef& r);

// Closes the window when r's quit fires; ends without doing anything once its thread is done.
// Returns at once; waits on a task of its own.
void startQuitWatcher(const std::shared_ptr<WindowManager::State>& m, const WindowRef& r,
                      platform::NativeHandle handle);

// Asks the window to close, waits, then quits its thread's loop. Never on a window thread (it
// posts to that very thread) and never under the registry lock.
void triggerWindowClose(platform::NativeHandle handle, uint32_t threadId,
                        std::chrono::milliseconds closeToQuit);

}  // namespace vistel

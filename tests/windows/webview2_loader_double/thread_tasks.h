// Work run later on a given thread's message loop, as the engine delivers its callbacks.
#pragma once

#include <windows.h>

#include <functional>

namespace webview2_double {

// The calling thread's hidden window that runs posted tasks (made on first use; it goes with the
// thread).
HWND threadTaskWindow();

// Runs the task when that thread's message loop next dispatches; false (task dropped) when the
// window is gone.
bool postTask(HWND taskWindow, std::function<void()> task);

// The DLL's own module handle.
HINSTANCE moduleHandle();

}  // namespace webview2_double

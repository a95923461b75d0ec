#pragma once

#include <functional>

#include "base/error.h"

namespace platform {

// The process has one GUI thread (GTK here). It starts on first use; every toolkit call must
// run on it. Without a display it does not start and every call below reports an error.

// Starts the GUI thread if needed and tells whether the toolkit is usable. Any thread.
base::Result<void> ensureGuiThread();

// Runs fn on the GUI thread and waits for it to finish; runs it at once when already there.
// fn must not wait for other threads that may themselves wait for the GUI thread. Any thread.
base::Result<void> runOnGuiThread(const std::function<void()>& fn);

// Queues fn on the GUI thread and returns at once. Any thread.
base::Result<void> postToGuiThread(std::function<void()> fn);

// True on the GUI thread itself.
bool onGuiThread();

}  // namespace platform

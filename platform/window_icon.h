#pragma once

#include <string>

#include "base/error.h"
#include "platform/native_handle.h"

namespace platform {

// Loads the icon file (.ico, .png, ...) and makes it the window's small and big icon. Fails
// when the file does not load; does nothing for a handle that names no live window of ours.
// Any thread (the work runs on the GUI thread).
base::Result<void> setWindowIconFromFile(NativeHandle handle, const std::string& path);

}  // namespace platform

#pragma once

#include "platform/native_handle.h"
#include "vistel/windows/manager_state.h"

namespace vistel {

// Gives the window the host's icon, when the host set how (see setIconSetter). Any thread.
void applyIcon(WindowManager::State& m, platform::NativeHandle handle);

}  // namespace vistel

#pragma once

#include <string>

#include "vistel/windows/manager_state.h"

namespace vistel {

// A window's identity fields, copied under the registry lock.
struct WindowIdentity {
  std::string WindowID, LeaseID, Serial, Placeholder;
};

// Takes the registry lock for the copy: never call it with the lock held. Any thread.
WindowIdentity copyIdentity(WindowManager::State& m, const WindowInfo& r);

}  // namespace vistel

#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "vistel/windows/manager_state.h"

namespace vistel {

// Whether the page is asked to blank its picture before its window is hidden: not when the page
// hid its own window (it blanked before asking) or the caller is the window's thread.
enum class BlankFirst { Yes, No };

// Hide: returns the bound window windowId to the pool (or ends it when no pool is kept); a
// lease other than the window's current one changes nothing. Shared by the command and the
// page's close. Never under the registry lock.
base::Result<void> hideWindowOp(const std::shared_ptr<WindowManager::State>& m,
                                const std::string& windowId, const std::string& leaseId,
                                BlankFirst blank);

}  // namespace vistel

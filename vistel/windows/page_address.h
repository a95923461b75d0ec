#pragma once

#include <string>

#include "vistel/windows/manager_state.h"

namespace vistel {

// The origin of the host's own pages, the only one windows may load. Any thread.
std::string pageOrigin(const WindowManager::State& m);
// The address of a window's page. Any thread.
std::string pageAddress(const WindowManager::State& m, const std::string& windowId,
                        const std::string& serial);
// The address of the page r is about to load, noting the window id that page is given (focus
// names the window to its page that way). Takes the registry lock.
std::string pageAddressToLoad(WindowManager::State& m, WindowInfo& r, const std::string& windowId,
                              const std::string& serial);

}  // namespace vistel

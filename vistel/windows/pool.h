#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vistel/windows/manager_state.h"

namespace vistel {

// The placeholder names reserved for creation out of names, in their order, each once; names
// already present (pooled, registered or being created) are skipped. Registry lock held.
std::vector<std::string> reserveMissingPlaceholdersLocked(WindowManager::State& m,
                                                          const std::vector<std::string>& names);
// Starts the window thread of a new placeholder window under name.
void createIdleWindow(const std::shared_ptr<WindowManager::State>& m, const std::string& name);
// One pool watcher check: re-creates the generated placeholders that exist nowhere.
void checkAndRefillPool(const std::shared_ptr<WindowManager::State>& m);

}  // namespace vistel

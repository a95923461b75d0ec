#pragma once

#include <string>

namespace updater {

// True when ".update-locked" (a file or a folder) exists in the installation directory, which
// protects it from updates; false for an empty argument.
bool IsUpdateLocked(const std::string& installDir);

}  // namespace updater

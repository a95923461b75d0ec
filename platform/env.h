#pragma once

#include <optional>
#include <string>

namespace platform {

// The environment variable's value, or nothing when it is unset.
std::optional<std::string> getEnv(const char* name);
// Removes the variable from this process's environment (and so from programs it starts).
void unsetEnv(const char* name);
// The per-user configuration folder (roaming application data), or empty when unknown.
std::string userConfigDir();
// The folder for temporary files.
std::string tempDir();
// This process's identifier.
int currentPid();

}  // namespace platform

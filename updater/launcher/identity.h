#pragma once

#include <string>

namespace updater {

// One written form for every spelling of an installation root: symbolic links resolved (the path
// kept as given when that fails), cleaned lexically, lower-cased.
std::string normalizeRoot(const std::string& path);

// "Orvane-Launcher-" and the first 12 bytes of the SHA-256 of the normalised root as 24
// lower-case hexadecimal digits: the name of the launcher mutex ("-Update" appended: the update
// transaction mutex).
std::string launcherIdentity(const std::string& root);

// Lexically cleaned, backslashes read as separators, lower-cased: how paths inside a normalised
// root are compared.
std::string normalizePathText(const std::string& path);

}  // namespace updater

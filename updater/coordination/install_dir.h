#pragma once

#include <string>

namespace updater {

// The installation root a directory belongs to: for a release folder
// "<root>/.updates/releases/<name>" whose ".updates" holds a "state-*.json", the root;
// otherwise the directory's absolute form (or the argument when that cannot be made).
std::string ResolveInstallDir(const std::string& dir);

}  // namespace updater

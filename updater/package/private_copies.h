#pragma once

#include <string>

#include "base/error.h"
#include "updater/program/logger.h"

namespace updater {

// The name a new private folder for a package copy starts with: the prefix, then this process's
// id and start ticks, so that a later run tells the folder of a run that ended from one in use.
std::string privateCopyPrefix();

// Removes a private folder whole, whatever came into it and whatever its files' attributes.
base::Result<void> removePrivateFolder(const std::string& path);

// Removes the package copies that runs which ended (killed, or cut off by a power loss) left in
// tempDir. Only folders are touched that belong to this user, carry the prefix with an owner
// recorded, and whose owner no longer runs; links are never followed. Each removal is logged.
void removeAbandonedPrivateCopies(const std::string& tempDir, updateLogger& log);

}  // namespace updater

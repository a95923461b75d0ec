#pragma once

#include <string>

#include "updater/program/logger.h"

namespace updater {

// "--recover": with the service stopped, drops a pending release or, without one, makes the
// previous release current again. Starts nothing. Answers 0 (selected and saved), 7 (nothing
// usable to select, or the save failed) or 8 (an update, a launcher or the application runs).
int recoverPreviousRelease(const std::string& root, updateLogger& log);

}  // namespace updater

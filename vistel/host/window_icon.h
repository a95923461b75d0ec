#pragma once

#include <string>

#include "platform/native_handle.h"

namespace vistel {

// The first usable icon (exists, not a folder, not empty) of: "vistel.ico" in the data folder,
// "vistel.ico" in programDir, "icon.ico" in the data folder, "icon.ico" in programDir. The data
// folder candidates are skipped when dataDir is empty. Empty when none is usable.
std::string findWindowIconPathIn(const std::string& dataDir, const std::string& programDir);
// The same for the host's data folder and program folder.
std::string findWindowIconPath();

// Gives the window the host's icon, logging when there is none or it does not load. Any thread.
void setWindowIcon(platform::NativeHandle handle);

}  // namespace vistel

#pragma once

#include <string>

namespace vistel {

// The host's data folder: ORVANE_DATA_DIR trimmed when set and not blank, else
// "orvane_localhost_8081" in the user's configuration folder, else empty. Resolved on every call.
std::string vistelDataDir();

// name inside the data folder, or empty when there is no data folder.
std::string vistelRuntimeFilePath(const std::string& name);

// Blanks (space, tab, line ends, vertical tab, form feed) removed from both ends.
std::string trimSpace(const std::string& text);

}  // namespace vistel

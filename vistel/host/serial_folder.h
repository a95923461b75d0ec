#pragma once

#include <string>

#include "base/error.h"

// Where the host keeps what it saves for a device (screenshots, recordings): a folder of that
// kind beside the program, one folder per serial in it, files named by local time.
namespace vistel {

// Modes of the files and folders saved there.
inline constexpr unsigned kSavedFileMode = 0644;
inline constexpr unsigned kSavedFolderMode = 0755;

// The serial as one folder name: \ / : * ? " < > | become "_"; so do NUL and the names "." and
// "..", which would otherwise leave the folder of its kind.
std::string sanitizeSerial(const std::string& serial);

// Local time as YYYYMMDDhhmmss: the name of a screenshot or recording without its extension.
std::string compactLocalTime();

// kind ("screenshots", "recordings") in root, then the serial's folder (kind itself for an empty
// serial).
std::string serialFolder(const std::string& root, const std::string& kind,
                         const std::string& serial);

// The same folder, made as needed.
base::Result<std::string> makeSerialFolder(const std::string& root, const std::string& kind,
                                           const std::string& serial);

}  // namespace vistel

#pragma once

#include <string>

#include "base/error.h"
#include "vistel/host/serial_folder.h"

namespace vistel {

// "screenshots" in root, then the serial's folder ("screenshots" itself for an empty serial).
std::string screenshotFolder(const std::string& root, const std::string& serial);

// Decodes the Base64 PNG and writes it as <local time YYYYMMDDhhmmss>.png in the serial's
// folder under root (made as needed). The bytes are not checked to be a PNG.
base::Result<void> saveScreenshotIn(const std::string& root, const std::string& serial,
                                    const std::string& base64Png);

// The same under the program's folder.
base::Result<void> SaveScreenshot(const std::string& serial, const std::string& base64Png);

// Makes the serial's folder under the program's folder and opens it in the file manager.
base::Result<void> OpenScreenshotDir(const std::string& serial);

}  // namespace vistel

#pragma once

#include <string>

#include "base/error.h"

namespace platform {

// Opens the address with the desktop's default handler (the system browser for http and https),
// without a shell and without waiting for the handler. The error's code() is the system's
// result code. Any thread.
base::Result<void> openURI(const std::string& uri);

// Opens the folder in the desktop's file manager, the same way.
base::Result<void> openFolder(const std::string& path);

}  // namespace platform

#pragma once

#include <string>

#include "base/error.h"

namespace platform {

// The system clipboard's text as UTF-8. Fails when it holds no text or cannot be read.
// Any thread but the GUI thread (it waits for the clipboard's owner to answer).
base::Result<std::string> readClipboardText();

}  // namespace platform

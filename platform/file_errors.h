#pragma once

namespace platform {

// The system error codes that mean "another process holds this file right now", worth retrying
// (on Windows: access denied, sharing violation, lock violation).
bool isFileInUseCode(int code);

}  // namespace platform

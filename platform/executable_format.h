#pragma once

namespace platform {

// Whether programs of this platform are PE images (Windows) rather than ELF images.
bool nativeExecutableIsPe();

// The file name of the bundled adb server's program on this platform ("adb" here, "adb.exe" on
// Windows).
const char* adbProgramName();

}  // namespace platform

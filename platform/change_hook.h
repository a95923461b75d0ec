#pragma once

#include <string>

namespace platform {

// Test builds only: called before every call that changes the file system. When
// ORVANE_TEST_DIE_AT_CHANGE is N the process ends outright in place of its Nth such call, as a
// kill or a power cut there would leave it (exit status kDiedAtChange); ORVANE_TEST_CHANGE_LOG
// names a file that gets one line per call, "N op path". Both are read once and taken out of the
// environment, so programs started later count nothing. Does nothing in a release build.
void beforeFileChange(const char* op, const std::string& path);

inline constexpr int kDiedAtChange = 86;

}  // namespace platform

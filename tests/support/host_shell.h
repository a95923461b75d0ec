// The build machine's shell, for tools the tests borrow from it (openssl, zip).
#pragma once

#include <string>

namespace testsupport {

// Runs a command in the build machine's shell with its output discarded; true when it exits 0.
// Under Wine the shell is a Unix program, started through Wine.
bool runHostShell(const std::string& command);
// The path as the build machine's shell names it (Wine's drive letters turned into Unix paths).
std::string hostPath(const std::string& path);
// Whether this Windows program runs under Wine rather than on Windows itself.
bool runsUnderWine();

}  // namespace testsupport

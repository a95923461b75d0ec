/*
 * Hands commands to the system's own shell, where paths need no translation.
 */
#include "tests/support/host_shell.h"

#include <cstdlib>

namespace testsupport {

bool runHostShell(const std::string& command) {
  // The parentheses make the redirection cover both parts of "a; b".
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

std::string hostPath(const std::string& path) {
  return path;
}

bool runsUnderWine() {
  return false;
}

}  // namespace testsupport

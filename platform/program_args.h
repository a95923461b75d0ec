#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's command line as UTF-8, the program name first. On systems whose native command
// line is not UTF-8 it is read from the system rather than from argv.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace platform

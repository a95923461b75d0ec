/*
 * Copies argv as it stands; a zero or negative argc gives an empty list.
 */
#include "platform/program_args.h"

namespace platform {

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}

}  // namespace platform

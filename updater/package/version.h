#pragma once

#include <cstdint>
#include <string_view>

namespace updater {

struct Semver {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
};

// Reads "v1.2.3-beta" style texts forgivingly: a missing or unreadable part counts as 0 and a
// pre-release suffix after "-" is ignored, so every text has a version.
Semver parseSemver(std::string_view text);

// -1 when a is lower than b, 0 when equal, +1 when higher (major, then minor, then patch).
int CompareVersion(std::string_view a, std::string_view b);

}  // namespace updater

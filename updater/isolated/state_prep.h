#pragma once

#include <cstdint>
#include <string>

#include "updater/isolated/abort.h"
#include "updater/launcher/release_state.h"
#include "updater/program/logger.h"
#include "updater/program/options.h"

namespace updater::isolated {

// The health endpoint the launcher is to probe.
struct HealthEndpoint {
  int64_t port = 0;
  std::string path;
};

// The release state the new release is recorded in: the existing one, brought in line with
// what the service really runs, or, on the first isolated update, a new one whose current
// release is a snapshot of the hand-installed program (saved at once). The start arguments and
// health endpoint are set but not yet saved.
Step<releaseState> prepareReleaseState(const std::string& root, const updateOptions& options,
                                       const HealthEndpoint& health, updateLogger& log);

// The application's start arguments from their JSON array form.
base::Result<std::vector<std::string>> decodeAppArgs(const std::string& json);

}  // namespace updater::isolated

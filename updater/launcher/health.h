#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "updater/launcher/release_process.h"
#include "updater/launcher/release_state.h"

namespace updater {

// What one health request found.
struct HealthObservation {
  bool healthy = false;
  std::string text;  // the "last observation" shown when the check fails
};

// One GET of http://127.0.0.1:<HealthPort><HealthPath> (2 s for the whole request, redirects not
// followed): healthy on status 200 with status "ok" and exactly the expected version.
HealthObservation probeReleaseHealth(const releaseState& state, const std::string& version);

// Requires the release to answer healthy continuously for `stable` within `limit`, asking every
// `interval`; an answer counts only while the health port is served by the process or one it
// started. Fails as soon as the process ends. A single unhealthy answer restarts the stable
// period. Blocks the calling thread.
base::Result<void> waitReleaseHealth(const releaseProcess& process, const releaseState& state,
                                     const std::string& version, std::chrono::milliseconds limit,
                                     std::chrono::milliseconds stable,
                                     std::chrono::milliseconds interval);

}  // namespace updater

#pragma once

#include <chrono>
#include <string>

#include "updater/program/logger.h"

namespace updater::inplace {

// The release the probe must hear from: the process started and the version it must be.
struct ProbedRelease {
  int pid = 0;
  std::string version;
};

// Asks GET http://127.0.0.1:<port><path> (3 s per request, redirects followed) every interval
// until an answer counts or until limit has passed since the first request. An answer counts
// when its status is 2xx, its body names no other version than the release's (a JSON object
// with "version") and the port is served by the release's process or one it started.
bool probeHealth(int64_t port, const std::string& path, std::chrono::milliseconds limit,
                 std::chrono::milliseconds interval, const ProbedRelease& release,
                 updateLogger& log);

}  // namespace updater::inplace

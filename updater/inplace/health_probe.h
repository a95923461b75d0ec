#pragma once

#include <chrono>
#include <string>

#include "updater/program/logger.h"

namespace updater::inplace {

// Asks GET http://127.0.0.1:<port><path> (3 s per request, redirects followed) every interval
// until an answer with a 2xx status or until limit has passed since the first request. Only the
// status counts; the body is not read.
bool probeHealth(int64_t port, const std::string& path, std::chrono::milliseconds limit,
                 std::chrono::milliseconds interval, updateLogger& log);

}  // namespace updater::inplace

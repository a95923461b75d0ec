#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/error.h"

namespace updater {

// The one HTTP client of the updater: single GET requests to local health endpoints.
struct HttpProbeOptions {
  std::chrono::milliseconds timeout{2000};  // for the whole request, connection included
  bool followRedirects = false;             // false: a redirect answer is the answer
  size_t maxBody = 8192;                    // bytes of the body kept; the rest is not read
};

struct HttpProbeAnswer {
  int status = 0;
  std::string body;  // at most maxBody bytes
};

// Sends GET to url. Fails with "Get \"url\": reason" when no answer arrives in time.
base::Result<HttpProbeAnswer> httpProbeGet(const std::string& url, const HttpProbeOptions& options);

}  // namespace updater

#pragma once

#include <chrono>
#include <functional>

#include "base/error.h"
#include "base/time.h"

namespace updater {

// True when the error, or any error it wraps, is a file-in-use kind of failure that goes away
// when another process lets go of the file (access denied, busy, text file busy).
bool isRetryableWindowsFileError(const base::Error& error);

struct RetryPolicy {
  int attempts = 40;
  std::chrono::milliseconds pause{250};
  const base::Clock* clock = &base::systemClock();
};

// Runs op until it succeeds, fails with a non-retryable error, or has failed policy.attempts
// times; pauses between retryable failures. Returns the last outcome.
base::Result<void> retryFileOperation(const std::function<base::Result<void>()>& op,
                                      const RetryPolicy& policy = {});

}  // namespace updater

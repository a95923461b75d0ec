#pragma once

#include <chrono>
#include <string>

#include "updater/coordination/retry.h"
#include "updater/procs/processes.h"

namespace updater::inplace {

using std::chrono::milliseconds;

// Every wait of the in-place update. The defaults are the product's; tests shorten them through
// ORVANE_TEST_INPLACE_TIMINGS in test builds only, a comma-separated list of name=duration
// ("probe_limit=2s,probe_interval=100ms,start_check=500ms"), names as in the comments below.
struct InPlaceTimings {
  milliseconds probeLimit{30'000};       // probe_limit: the health probe window
  milliseconds probeInterval{2'000};     // probe_interval: between health requests
  milliseconds startCheck{3'000};        // start_check: a started program must stay up this long
  milliseconds parentGraceful{120'000};  // parent_graceful: for the old program to exit
  milliseconds parentForced{30'000};     // parent_forced: after it was terminated
  ProcessWaits waits;                    // stop_deadline, terminate_wait
  RetryPolicy retry;                     // retry_pause: between attempts on a file in use
};

// The defaults with the test overrides applied (none in a release build).
InPlaceTimings inPlaceTimings();

// The overrides of a name=duration list applied to timings; unknown names are ignored.
InPlaceTimings applyInPlaceOverrides(InPlaceTimings timings, const std::string& overrides);

}  // namespace updater::inplace

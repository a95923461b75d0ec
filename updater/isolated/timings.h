#pragma once

#include <chrono>
#include <string>

#include "updater/coordination/retry.h"
#include "updater/procs/processes.h"

namespace updater::isolated {

using std::chrono::milliseconds;

// Every wait of the isolated update. The defaults are the product's; tests shorten them through
// ORVANE_TEST_ISOLATED_TIMINGS in test builds only, a comma-separated list of name=duration
// ("handoff_wait=2s,result_wait=20s,result_poll=100ms"), names as in the comments below.
struct IsolatedTimings {
  milliseconds handoffWait{30'000};      // handoff_wait: for the service to accept
  milliseconds handoffPoll{100};         // handoff_poll: between looks at the handoff folder
  milliseconds parentGraceful{120'000};  // parent_graceful: for the service to exit by itself
  milliseconds parentForced{30'000};     // parent_forced: after it was terminated
  milliseconds launcherExit{15'000};     // launcher_exit: for an earlier launcher to end
  milliseconds launcherPoll{100};        // launcher_poll: between launcher mutex attempts
  milliseconds resultWait{270'000};      // result_wait: for the launcher's final result
  milliseconds resultPoll{1'000};        // result_poll: between reads of the result file
  milliseconds startCheck{3'000};        // start_check: a started program must stay up this long
  ProcessWaits waits;                    // terminate_wait: after terminating the service
  RetryPolicy retry;                     // retry_pause: between attempts on a file in use
};

// The defaults with the test overrides applied (none in a release build).
IsolatedTimings isolatedTimings();

// The overrides of a name=duration list applied to timings; unknown names are ignored.
IsolatedTimings applyIsolatedOverrides(IsolatedTimings timings, const std::string& overrides);

}  // namespace updater::isolated

#pragma once

#include <chrono>
#include <string>

namespace updater {

using std::chrono::milliseconds;

// Every wait of the launcher, reconcile and recover. The defaults are the product's; tests
// shorten them through ORVANE_TEST_HEALTH_WINDOW in test builds only, a comma-separated list of
// name=duration ("trial_limit=3s,trial_stable=500ms,interval=100ms"), names as the fields below.
struct LauncherTimings {
  milliseconds trialLimit{120'000};     // trial_limit
  milliseconds trialStable{10'000};     // trial_stable
  milliseconds rollbackLimit{120'000};  // rollback_limit
  milliseconds rollbackStable{5'000};   // rollback_stable
  milliseconds reconcileLimit{15'000};  // reconcile_limit
  milliseconds reconcileStable{5'000};  // reconcile_stable
  milliseconds interval{1'000};         // interval: between health requests
  milliseconds stopWait{10'000};        // stop_wait: for a stopped release to end, each phase
  milliseconds lockRetryPause{100};     // lock_pause: between launcher mutex attempts
  int lockRetries = 30;                 // after the first attempt
};

// The defaults with the test overrides applied (none in a release build).
LauncherTimings launcherTimings();

// Parses the override list into timings; unknown names and malformed durations are ignored.
LauncherTimings applyTimingOverrides(LauncherTimings timings, const std::string& overrides);

// Test hook (test builds only): when ORVANE_TEST_LAUNCHER_PAUSE names this step, the launcher stops
// here for good, so a test can kill it at exactly this point of a trial. Does nothing otherwise.
void launcherTestPause(const char* step);

}  // namespace updater

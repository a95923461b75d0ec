/*
 * Supplies the launcher's waiting times: the defaults from LauncherTimings, changed by name when
 * the test hook provides an override list. Each parsed pair goes through applyOne, which sets the
 * one matching field.
 */
#include "updater/launcher/timings.h"

#include <string_view>

#include "base/duration_list.h"
#include "updater/program/test_hooks.h"

namespace updater {
namespace {

// An unknown name matches no line and changes nothing. lockRetries is a count, not a duration, and
// can't be set here.
void applyOne(LauncherTimings& t, std::string_view name, milliseconds value) {
  if (name == "trial_limit") t.trialLimit = value;
  if (name == "trial_stable") t.trialStable = value;
  if (name == "rollback_limit") t.rollbackLimit = value;
  if (name == "rollback_stable") t.rollbackStable = value;
  if (name == "reconcile_limit") t.reconcileLimit = value;
  if (name == "reconcile_stable") t.reconcileStable = value;
  if (name == "interval") t.interval = value;
  if (name == "stop_wait") t.stopWait = value;
  if (name == "lock_pause") t.lockRetryPause = value;
}

}  // namespace

// Works on its own copy, so the caller's timings stay as they were. "trial_limit=3s" changes
// trialLimit to 3000 ms and leaves the rest.
LauncherTimings applyTimingOverrides(LauncherTimings timings, const std::string& overrides) {
  for (const auto& [name, value] : base::parseDurationList(overrides))
    applyOne(timings, name, value);
  return timings;
}

LauncherTimings launcherTimings() {
  const auto overrides = testHook(TestHook::launcherTimings);
  return overrides ? applyTimingOverrides(LauncherTimings{}, *overrides) : LauncherTimings{};
}

void launcherTestPause(const char* step) {
  launcherPauseAt(step);
}

}  // namespace updater

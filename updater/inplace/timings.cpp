/*
 * Builds the waiting times of the in-place update from the struct's defaults and lets the text of
 * a test hook replace single values by name.
 */
#include "updater/inplace/timings.h"

#include "base/duration_list.h"
#include "updater/program/test_hooks.h"

namespace updater::inplace {

// Works on its own copy, and fields not named keep the value passed in: "probe_limit=2s" turns the
// default 30 s into 2 s and leaves the others alone.
InPlaceTimings applyInPlaceOverrides(InPlaceTimings timings, const std::string& overrides) {
  for (const auto& [name, value] : base::parseDurationList(overrides)) {
    if (name == "probe_limit") timings.probeLimit = value;
    if (name == "probe_interval") timings.probeInterval = value;
    if (name == "start_check") timings.startCheck = value;
    if (name == "parent_graceful") timings.parentGraceful = value;
    if (name == "parent_forced") timings.parentForced = value;
    if (name == "stop_deadline") timings.waits.stopDeadline = value;
    if (name == "terminate_wait") timings.waits.terminateWait = value;
    if (name == "retry_pause") timings.retry.pause = value;
  }
  return timings;
}

InPlaceTimings inPlaceTimings() {
  const auto overrides = testHook(TestHook::inPlaceTimings);
  return overrides ? applyInPlaceOverrides(InPlaceTimings{}, *overrides) : InPlaceTimings{};
}

}  // namespace updater::inplace

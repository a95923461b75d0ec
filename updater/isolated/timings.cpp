/*
 * Builds the timings of a run by starting from the struct's defaults and laying the test hook's
 * overrides over them, when the hook gives any.
 */
#include "updater/isolated/timings.h"

#include "base/duration_list.h"
#include "updater/program/test_hooks.h"

namespace updater::isolated {

IsolatedTimings applyIsolatedOverrides(IsolatedTimings timings, const std::string& overrides) {
  // A field whose name is absent keeps its value: "launcher_poll=50ms" alone leaves launcherExit
  // at 15 s.
  for (const auto& [name, value] : base::parseDurationList(overrides)) {
    if (name == "handoff_wait") timings.handoffWait = value;
    if (name == "handoff_poll") timings.handoffPoll = value;
    if (name == "parent_graceful") timings.parentGraceful = value;
    if (name == "parent_forced") timings.parentForced = value;
    if (name == "launcher_exit") timings.launcherExit = value;
    if (name == "launcher_poll") timings.launcherPoll = value;
    if (name == "result_wait") timings.resultWait = value;
    if (name == "result_poll") timings.resultPoll = value;
    if (name == "start_check") timings.startCheck = value;
    // Only this member of waits changes, as only pause does in retry; their other settings stay.
    if (name == "terminate_wait") timings.waits.terminateWait = value;
    if (name == "retry_pause") timings.retry.pause = value;
  }
  return timings;
}

IsolatedTimings isolatedTimings() {
  const auto overrides = testHook(TestHook::isolatedTimings);
  return overrides ? applyIsolatedOverrides(IsolatedTimings{}, *overrides) : IsolatedTimings{};
}

}  // namespace updater::isolated

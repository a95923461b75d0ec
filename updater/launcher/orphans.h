#pragma once

#include "updater/launcher/launch_flow.h"
#include "updater/launcher/release_state.h"

namespace updater {

// Stops every process whose program lies in the current, pending or previous release folder and
// that no live launcher supervises (its parent is not a running launcher of this program): a
// release left running by a launcher that was killed. Logs each; a process that cannot be
// stopped is logged and left. Call with the launcher mutex held, before starting a release.
void stopOrphanedReleases(const LaunchContext& ctx, const releaseState& state);

}  // namespace updater

#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/time.h"

namespace updater {

// "ready.json" in the handoff directory, read by the managed application.
struct HandoffReady {
  bool Ready = false;
  std::string Error;  // left out of the JSON when empty
};

std::string encodeHandoffReady(const HandoffReady& ready);

// Tells the running application whether the new release is ready. An empty handoffDir means
// there is no handoff: nothing is written.
base::Result<void> ReportHandoffReady(const std::string& handoffDir, bool ready,
                                      const std::string& errorText);

// Waits until the application writes "accepted" (success) or "cancelled" (error; wins when both
// exist), polling every pollInterval, or until timeout passes (error). An empty handoffDir
// returns at once without error. Blocks the caller; holds no lock.
base::Result<void> WaitHandoffAcceptance(
    const std::string& handoffDir, std::chrono::nanoseconds timeout,
    std::chrono::nanoseconds pollInterval = std::chrono::milliseconds(100),
    const base::Clock& clock = base::systemClock());

}  // namespace updater

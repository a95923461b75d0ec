// Copies of a window's identity for use outside the registry lock; any thread.
#include "vistel/windows/window_identity.h"

namespace vistel {

WindowIdentity copyIdentity(WindowManager::State& m, const WindowInfo& r) {
  std::lock_guard lock(m.mu);
  return {r.WindowID, r.LeaseID, r.Serial, r.Placeholder};
}

}  // namespace vistel

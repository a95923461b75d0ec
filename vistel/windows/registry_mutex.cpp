/*
 * Checks that the calling thread does not hold the registry lock; a violation is counted and
 * logged, and aborts the process unless NDEBUG is defined.
 */
#include "vistel/windows/registry_mutex.h"

#include <atomic>
#include <cstdlib>

#include "base/log.h"
#include "platform/stack_trace.h"

namespace vistel {

namespace {
std::atomic<int> violations{0};
}

int registryLockViolations() {
  return violations.load();
}

void expectRegistryUnlocked(const char* step) {
  if (!RegistryMutex::heldByThisThread()) return;
  violations.fetch_add(1);
  base::logf("[Window] 持有注册表锁时执行了 {}\n{}", step, platform::currentStackTrace());
#ifndef NDEBUG
  std::abort();
#endif
}

}  // namespace vistel

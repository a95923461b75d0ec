#pragma once

#include <mutex>

namespace vistel {

// The registry lock. It knows whether the calling thread holds it, so that the steps that must
// never run under it (sending events, waiting, navigating, evaluating script) can check.
class RegistryMutex {
 public:
  void lock() {
    mu_.lock();
    heldHere() = true;
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    heldHere() = true;
    return true;
  }
  void unlock() {
    heldHere() = false;
    mu_.unlock();
  }

  // True when the calling thread holds a registry lock.
  static bool heldByThisThread() { return heldHere(); }

 private:
  // One manager per process in the program; tests may make several, never nested.
  static bool& heldHere() {
    thread_local bool held = false;
    return held;
  }
  std::mutex mu_;
};

// Called before each step that must not run under the registry lock. A violation is logged
// with its stack, and ends debug builds at once so that tests cannot miss it.
void expectRegistryUnlocked(const char* step);
// How many violations this process has seen (tests expect none).
int registryLockViolations();

}  // namespace vistel

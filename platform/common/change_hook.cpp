/*
 * Counts file system changes in test builds and can log each one or end the process at a chosen
 * one; in other builds the hook is empty. The settings are read at the first call and shared by
 * all later ones.
 */
#include "platform/change_hook.h"

#ifdef VISTEL_TEST_HOOKS
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/env.h"
#endif

namespace platform {

#ifdef VISTEL_TEST_HOOKS
namespace {

constexpr const char* kDieAtVariable = "ORVANE_TEST_DIE_AT_CHANGE";
constexpr const char* kLogVariable = "ORVANE_TEST_CHANGE_LOG";

struct ChangeHook {
  long dieAt = 0;
  std::FILE* log = nullptr;
};

const ChangeHook& changeHook() {
  static const ChangeHook hook = [] {
    ChangeHook made;
    if (const auto n = getEnv(kDieAtVariable)) made.dieAt = std::strtol(n->c_str(), nullptr, 10);
    if (const auto path = getEnv(kLogVariable); path && !path->empty()) {
      made.log = std::fopen(path->c_str(), "a");
    }
    unsetEnv(kDieAtVariable);
    unsetEnv(kLogVariable);
    return made;
  }();
  return hook;
}

}  // namespace

void beforeFileChange(const char* op, const std::string& path) {
  const ChangeHook& hook = changeHook();
  // With neither setting active, nothing is counted.
  if (hook.dieAt <= 0 && !hook.log) return;
  static std::atomic<long> calls{0};
  const long n = ++calls;
  if (hook.log) {
    std::fprintf(hook.log, "%ld %s %s%s\n", n, op, path.c_str(), n == hook.dieAt ? " (died)" : "");
    // Flushed on each call because _Exit need not write out buffered lines.
    std::fflush(hook.log);
  }
  // With dieAt 3, calls 1 and 2 return and the third ends the process before its change is made.
  if (n == hook.dieAt) std::_Exit(kDiedAtChange);
}
#else
void beforeFileChange(const char*, const std::string&) {}
#endif

}  // namespace platform

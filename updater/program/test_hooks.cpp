/*
 * Reads test settings from environment variables when VISTEL_TEST_HOOKS is defined and compiles to
 * inert stubs otherwise, so callers need no conditionals of their own.
 */
#include "updater/program/test_hooks.h"

#ifdef VISTEL_TEST_HOOKS
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/env.h"
#endif

namespace updater {

#ifdef VISTEL_TEST_HOOKS

namespace {

const char* variableOf(TestHook hook) {
  switch (hook) {
    case TestHook::launcherTimings:
      return "ORVANE_TEST_HEALTH_WINDOW";
    case TestHook::launcherPause:
      return "ORVANE_TEST_LAUNCHER_PAUSE";
    case TestHook::inPlaceTimings:
      return "ORVANE_TEST_INPLACE_TIMINGS";
    case TestHook::isolatedTimings:
      return "ORVANE_TEST_ISOLATED_TIMINGS";
    case TestHook::tempRoom:
      return "ORVANE_TEST_TEMP_ROOM";
  }
  // Reached only by a value outside the enum. Leaving out a default label lets compilers warn
  // about an unhandled hook.
  return "";
}

}  // namespace

std::optional<std::string> testHook(TestHook hook) {
  return platform::getEnv(variableOf(hook));
}

void launcherPauseAt(const char* step) {
  // Read on the first call and kept for the life of the process; later changes to the variable
  // have no effect.
  static const auto pauseAt = testHook(TestHook::launcherPause);
  if (!pauseAt || *pauseAt != step) return;
  std::fprintf(stderr, "launcher paused at %s\n", step);
  std::fflush(stderr);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

#else

std::optional<std::string> testHook(TestHook) {
  return std::nullopt;
}

void launcherPauseAt(const char*) {}

#endif

}  // namespace updater

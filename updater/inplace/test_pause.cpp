/*
 * Halts the calling thread for good at one chosen step, or does nothing when the test hooks are
 * compiled out.
 */
#include "updater/inplace/test_pause.h"

#ifdef VISTEL_TEST_HOOKS
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/env.h"
#endif

namespace updater::inplace {

void inPlaceTestPause([[maybe_unused]] const char* step) {
#ifdef VISTEL_TEST_HOOKS
  // Read once per process, so later changes to the variable have no effect.
  static const auto pauseAt = platform::getEnv("ORVANE_TEST_INPLACE_PAUSE");
  if (!pauseAt || *pauseAt != step) return;
  std::fprintf(stderr, "updater paused at %s\n", step);
  std::fflush(stderr);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
}

}  // namespace updater::inplace

/*
 * In builds with VISTEL_TEST_HOOKS, overwrites window timings and the web process mode from
 * environment variables, leaving a setting alone when its variable is unset; without it,
 * applyTestHooks does nothing.
 */
#include "vistel/windows/test_hooks.h"

#ifdef VISTEL_TEST_HOOKS
#include <optional>
#include <string>

#include "platform/env.h"
#endif

namespace vistel {

#ifdef VISTEL_TEST_HOOKS

namespace {

// A duration in milliseconds from the environment, when set and valid.
std::optional<std::chrono::milliseconds> envMillis(const char* name) {
  auto text = platform::getEnv(name);
  if (!text) return std::nullopt;
  try {
    // stoll reads the leading number, so "250ms" gives 250. Text without a number or with one too
    // large throws and counts as unset, as does a negative value; 0 is accepted.
    const auto value = std::stoll(*text);
    if (value >= 0) return std::chrono::milliseconds(value);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

void applyTestHooks(WindowTiming& timing, WindowEngine& engine) {
  if (auto ms = envMillis("VISTEL_TEST_SHOW_FALLBACK_MS")) {
    timing.showFallback = *ms;
    timing.reuseFallback = *ms;
  }
  if (auto ms = envMillis("VISTEL_TEST_POOL_WATCH_MS")) timing.poolWatch = *ms;
  if (auto ms = envMillis("VISTEL_TEST_FOCUS_WATCH_MS")) timing.focusWatch = *ms;
  if (auto ms = envMillis("VISTEL_TEST_PRELOAD_WAIT_MS")) timing.preloadWait = *ms;
  // The memory benchmark compares both ways of running web processes.
  if (auto mode = platform::getEnv("VISTEL_BENCH_WEB_PROCESS")) {
    // Another value leaves the engine's setting alone.
    if (*mode == "shared") engine.shareWebProcess = true;
    if (*mode == "separate") engine.shareWebProcess = false;
  }
}

#else

void applyTestHooks(WindowTiming&, WindowEngine&) {}

#endif

}  // namespace vistel

#include "updater/launcher/timings.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/env.h"

namespace updater {
namespace {

std::optional<milliseconds> parseDuration(std::string_view text) {
  int64_t scale = 1;
  if (text.ends_with("ms")) {
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
    scale = 1000;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return milliseconds(value * scale);
}

void applyOne(LauncherTimings& t, std::string_view name, milliseconds value) {
  if (name == "trial_limit") t.trialLimit = value;
  if (name == "trial_stable") t.trialStable = value;
  if (name == "rollback_limit") t.rollbackLimit = value;
  if (name == "rollback_stable") t.rollbackStable = value;
  if (name == "reconcile_limit") t.reconcileLimit = value;
  if (name == "reconcile_stable") t.reconcileStable = value;
  if (name == "interval") t.interval = value;
  if (name == "stop_wait") t.stopWait = value;
  if (name == "lock_pause") t.lockRetryPause = value;
}

}  // namespace

LauncherTimings applyTimingOverrides(LauncherTimings timings, const std::string& overrides) {
  std::string_view rest = overrides;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    if (const auto value = parseDuration(item.substr(eq + 1))) {
      applyOne(timings, item.substr(0, eq), *value);
    }
  }
  return timings;
}

LauncherTimings launcherTimings() {
  const auto overrides = platform::getEnv("ORVANE_TEST_HEALTH_WINDOW");
  return overrides ? applyTimingOverrides(LauncherTimings{}, *overrides) : LauncherTimings{};
}

void launcherTestPause(const char* step) {
  static const auto pauseAt = platform::getEnv("ORVANE_TEST_LAUNCHER_PAUSE");
  if (!pauseAt || *pauseAt != step) return;
  std::fprintf(stderr, "launcher paused at %s\n", step);
  std::fflush(stderr);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace updater

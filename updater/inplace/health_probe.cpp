/*
 * Polls a local HTTP address until an answer can be credited to the release just started, or until
 * the time is up. A round makes one request, and a 2xx answer then passes two checks: the version
 * its body names and the process behind the port. The checks hand back a refusal text instead of a
 * flag, so the loop can log why an answer was turned down and carry on asking.
 */
#include "updater/inplace/health_probe.h"

#include <fmt/format.h>

#include <optional>
#include <thread>

#include "base/json.h"
#include "updater/launcher/health_listener.h"
#include "updater/launcher/http_probe.h"

namespace updater::inplace {
namespace {

// The version a health answer names, if its body is a JSON object with a "version" text.
std::optional<std::string> namedVersion(const std::string& body) {
  const auto json = base::parseJson(body);
  // A body that is not a JSON object names no version, so it cannot contradict the release; the
  // port check then decides.
  if (!json || !json->is_object()) return std::nullopt;
  const auto fields = base::JsonFieldReader::of(*json);
  std::string version;
  if (!fields || !fields->text("version", version) || version.empty()) return std::nullopt;
  return version;
}

// Why a 2xx answer does not count, or nothing when it does.
std::optional<std::string> notCounted(const HttpProbeAnswer& answer, int port,
                                      const ProbedRelease& release) {
  if (const auto version = namedVersion(answer.body); version && *version != release.version) {
    return fmt::format(
        "探活应答版本为 {}，不是 {}，不计入 / Health answer names version {}, not {}; "
        "not counted",
        *version, release.version, *version, release.version);
  }
  // Reached when the version matches and also when none is named, so an old process still holding
  // the port with a plain "ok" body is refused here.
  if (!healthPortServedBy(port, release.pid)) {
    return fmt::format(
        "探活应答不是来自新版进程 PID={}，不计入 / Health answer did not come from the started "
        "release PID={}; not counted",
        release.pid, release.pid);
  }
  return std::nullopt;
}

}  // namespace

bool probeHealth(int64_t port, const std::string& path, std::chrono::milliseconds limit,
                 std::chrono::milliseconds interval, const ProbedRelease& release,
                 updateLogger& log) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  const HttpProbeOptions options{
      .timeout = std::chrono::seconds(3), .followRedirects = true, .maxBody = 8192};
  const auto start = std::chrono::steady_clock::now();
  int attempts = 0;
  std::string lastRefusal;
  // The limit is tested before a request, not during one: with a 10 s limit, an attempt begun at
  // 9.9 s still runs to its end and is followed by one more interval. A limit of zero asks nothing
  // and returns false.
  while (std::chrono::steady_clock::now() - start < limit) {
    ++attempts;
    const auto answer = httpProbeGet(url, options);
    if (answer && answer->status >= 200 && answer->status <= 299) {
      const auto refusal = notCounted(*answer, int(port), release);
      if (!refusal) {
        log.Logf("探活第 {} 次成功 ({})", attempts, answer->status);
        return true;
      }
      // Said once while it stays the same, not at every attempt.
      if (*refusal != lastRefusal) log.line(*refusal);
      lastRefusal = *refusal;
    }
    std::this_thread::sleep_for(interval);
  }
  log.Logf("探活 {} 次均失败", attempts);
  return false;
}

}  // namespace updater::inplace

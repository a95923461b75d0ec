/*
 * Turns HTTP answers from a release's local health address into a verdict. probeReleaseHealth
 * makes one request and judges it; waitReleaseHealth repeats that until healthy answers have run
 * unbroken for the required time, the limit passes or the process ends. The text of the latest
 * probe is carried along and explains the timeout error.
 */
#include "updater/launcher/health.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/quote.h"
#include "base/time.h"
#include "updater/launcher/health_listener.h"
#include "updater/launcher/http_probe.h"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

struct HealthAnswer {
  std::string status;
  std::string version;
};

base::Result<HealthAnswer> decodeHealthAnswer(const std::string& body) {
  auto json = base::parseJson(body);
  if (!json) return std::unexpected(json.error());
  auto reader = base::JsonFieldReader::of(*json);
  if (!reader) return std::unexpected(reader.error());
  HealthAnswer answer;
  if (auto r = reader->text("status", answer.status); !r) return std::unexpected(r.error());
  if (auto r = reader->text("version", answer.version); !r) return std::unexpected(r.error());
  return answer;
}

base::Error processExited(const releaseProcess& process) {
  const auto err = process.err();
  return base::Error("程序退出 / Process exited: " + (err ? err->text() : std::string("<nil>")));
}

}  // namespace

HealthObservation probeReleaseHealth(const releaseState& state, const std::string& version) {
  const std::string url = fmt::format("http://127.0.0.1:{}{}", state.HealthPort, state.HealthPath);
  const auto answer = httpProbeGet(url, HttpProbeOptions{});
  if (!answer) return {false, answer.error().text()};
  const auto decoded = decodeHealthAnswer(answer->body);
  // An undecodable body leaves both fields empty, so the observation can still report the HTTP
  // status, with the decoding error appended.
  const HealthAnswer fields = decoded ? *decoded : HealthAnswer{};
  HealthObservation seen;
  seen.text = fmt::format("HTTP={} status={} version={}", answer->status,
                          base::quoted(fields.status), base::quoted(fields.version));
  if (!decoded) seen.text += " JSON=" + decoded.error().text();
  seen.healthy =
      answer->status == 200 && decoded && fields.status == "ok" && fields.version == version;
  return seen;
}

base::Result<void> waitReleaseHealth(const releaseProcess& process, const releaseState& state,
                                     const std::string& version, std::chrono::milliseconds limit,
                                     std::chrono::milliseconds stable,
                                     std::chrono::milliseconds interval) {
  const std::string url = fmt::format("http://127.0.0.1:{}{}", state.HealthPort, state.HealthPath);
  const auto deadline = Clock::now() + limit;
  // The start of the current run of healthy answers; max() while there is none.
  auto healthySince = Clock::time_point::max();
  std::string last = "尚未收到响应 / No response received";
  for (;;) {
    // Looked at before each request, so a request begun just in time can still succeed after the
    // limit has passed.
    if (Clock::now() >= deadline) {
      return base::fail(fmt::format(
          "版本 {} 未通过持续健康检查 / Release {} failed sustained health check; url={}; "
          "required_stable={}; last={}",
          version, version, url, base::formatDuration(stable), last));
    }
    if (process.done()) return std::unexpected(processExited(process));
    HealthObservation seen = probeReleaseHealth(state, version);
    // A healthy answer from some other program must not count, so the port's listeners are checked
    // before the run of healthy answers is extended.
    if (seen.healthy && !healthPortServedBy(state.HealthPort, process.pid())) {
      seen.healthy = false;
      seen.text += fmt::format(
          " 应答不是来自该版本进程 PID={} / answer not from the release's "
          "process PID={}",
          process.pid(), process.pid());
    }
    last = seen.text;
    if (seen.healthy) {
      const auto now = Clock::now();
      if (healthySince == Clock::time_point::max()) healthySince = now;
      // With stable at 3 s and a request every 1 s, ignoring request time, healthy answers at 0,
      // 1, 2 and 3 s pass at the fourth. A bad one at 2 s moves the start to 3 s and the earliest
      // pass to 6 s.
      if (now - healthySince >= stable) {
        // The process may have ended while its answer was being checked.
        if (process.done()) return std::unexpected(processExited(process));
        return {};
      }
    } else {
      healthySince = Clock::time_point::max();
    }
    // Serves as the pause between requests too, cut short when the process ends.
    if (process.waitDone(interval)) return std::unexpected(processExited(process));
  }
}

}  // namespace updater

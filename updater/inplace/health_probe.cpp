/*
 * Polls a local HTTP address until it answers with a success status or the time is up.
 */
#include "updater/inplace/health_probe.h"

#include <thread>

#include "updater/launcher/http_probe.h"

namespace updater::inplace {

bool probeHealth(int64_t port, const std::string& path, std::chrono::milliseconds limit,
                 std::chrono::milliseconds interval, updateLogger& log) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  const HttpProbeOptions options{
      .timeout = std::chrono::seconds(3), .followRedirects = true, .maxBody = 0};
  const auto start = std::chrono::steady_clock::now();
  int attempts = 0;
  // The limit is checked between requests, so a request begun just before it can still finish and
  // succeed. A limit of zero sends none and answers false.
  while (std::chrono::steady_clock::now() - start < limit) {
    ++attempts;
    const auto answer = httpProbeGet(url, options);
    if (answer && answer->status >= 200 && answer->status <= 299) {
      log.Logf("探活第 {} 次成功 ({})", attempts, answer->status);
      return true;
    }
    std::this_thread::sleep_for(interval);
  }
  log.Logf("探活 {} 次均失败", attempts);
  return false;
}

}  // namespace updater::inplace

#include "updater/launcher/http_probe.h"

// GCC 12 with the sanitizers reports maybe-uninitialized from inside the std::regex code that
// httplib.h instantiates: a false positive in the standard library, silenced for that header alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <httplib.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

// "scheme://host:port" and the path with its query ("/" when the address has none).
std::pair<std::string, std::string> splitUrl(const std::string& url) {
  const size_t hostStart = url.find("://");
  const size_t pathStart = url.find('/', hostStart == std::string::npos ? 0 : hostStart + 3);
  if (pathStart == std::string::npos) return {url, "/"};
  return {url.substr(0, pathStart), url.substr(pathStart)};
}

std::string errorText(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
      return "connection refused or unreachable";
    case httplib::Error::Read:
    case httplib::Error::Write:
      return "connection closed or timed out";
    case httplib::Error::ConnectionTimeout:
      return "connection timed out";
    case httplib::Error::Canceled:
      return "timed out reading the body";
    default:
      return httplib::to_string(error);
  }
}

base::Result<HttpProbeAnswer> get(const std::string& url, const HttpProbeOptions& options) {
  const auto [origin, path] = splitUrl(url);
  httplib::Client client(origin);
  if (!client.is_valid()) return base::fail("Get \"" + url + "\": unsupported address");
  const auto timeout = options.timeout;
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  client.set_follow_location(options.followRedirects);
  client.set_keep_alive(false);

  // The library times each step; the deadline bounds the body too, so the whole request ends
  // in about the time asked even when a server drips its answer.
  const auto deadline = Clock::now() + timeout;
  HttpProbeAnswer answer;
  bool truncated = false;
  bool late = false;
  const auto result = client.Get(
      path, httplib::Headers{},
      [&](const httplib::Response& response) {
        answer.status = response.status;
        return true;
      },
      [&](const char* data, size_t length) {
        if (Clock::now() > deadline) {
          late = true;
          return false;
        }
        const size_t room = options.maxBody - answer.body.size();
        answer.body.append(data, std::min(room, length));
        // Stopping here leaves the rest unread: never more than the limit.
        truncated = length > room;
        return !truncated;
      });
  if (!result && !(truncated && !late)) {
    return base::fail("Get \"" + url + "\": " + errorText(result.error()));
  }
  if (result) answer.status = result->status;
  return answer;
}

}  // namespace

// The library reads numbers from the answer (a redirect's port) with throwing conversions: a
// server's answer must not end the updater.
base::Result<HttpProbeAnswer> httpProbeGet(const std::string& url,
                                           const HttpProbeOptions& options) {
  try {
    return get(url, options);
  } catch (const std::exception& e) {
    return base::fail("Get \"" + url + "\": " + e.what());
  }
}

}  // namespace updater

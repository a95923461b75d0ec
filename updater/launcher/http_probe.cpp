#include "updater/launcher/http_probe.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace updater {
namespace {

struct BodySink {
  std::string body;
  size_t limit = 0;
  bool truncated = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  const size_t room = sink->limit - sink->body.size();
  if (n > room) {
    // Returning less than offered stops the transfer: we never read past the limit.
    sink->body.append(data, room);
    sink->truncated = true;
    return room;
  }
  sink->body.append(data, n);
  return n;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

base::Result<HttpProbeAnswer> httpProbeGet(const std::string& url,
                                           const HttpProbeOptions& options) {
  initCurlOnce();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return base::fail("Get \"" + url + "\": cannot create HTTP client");
  BodySink sink;
  sink.limit = options.maxBody;
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.truncated)) {
    const std::string reason = errorText[0] ? errorText : curl_easy_strerror(rc);
    return base::fail("Get \"" + url + "\": " + reason);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpProbeAnswer{int(status), std::move(sink.body)};
}

}  // namespace updater

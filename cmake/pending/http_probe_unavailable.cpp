// Stands in for the health probe in the Windows build while the probe still needs libcurl.
#include "updater/launcher/http_probe.h"

namespace updater {

base::Result<HttpProbeAnswer> httpProbeGet(const std::string& url, const HttpProbeOptions&) {
  return base::fail("Get \"" + url + "\": no HTTP client in this build");
}

}  // namespace updater

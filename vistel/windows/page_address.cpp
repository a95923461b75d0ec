// Where a window's page is served from; any thread.
#include "vistel/windows/page_address.h"

#include "base/url.h"

namespace vistel {

std::string pageOrigin(const WindowManager::State& m) {
  return "http://127.0.0.1:" + std::to_string(m.httpPort);
}

std::string pageAddress(const WindowManager::State& m, const std::string& windowId,
                        const std::string& serial) {
  // Escaped so that an id or serial cannot add or change query parameters.
  return pageOrigin(m) + "/?window_id=" + base::queryEscape(windowId) +
         "&serial=" + base::queryEscape(serial);
}

std::string pageAddressToLoad(WindowManager::State& m, WindowInfo& r, const std::string& windowId,
                              const std::string& serial) {
  {
    std::lock_guard lock(m.mu);
    r.PageWindowID = windowId;
  }
  return pageAddress(m, windowId, serial);
}

}  // namespace vistel

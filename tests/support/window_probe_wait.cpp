// What the probe's platform forms share.
#include <thread>

#include "tests/support/window_probe.h"

namespace window_probe {

bool waitMapState(const std::string& hwnd, const std::string& want,
                  std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (mapState(hwnd) == want) return true;
    std::this_thread::sleep_for(50ms);
  }
  // Asks once more after the deadline, so a zero time-out still checks once and a change during
  // the last sleep counts.
  return mapState(hwnd) == want;
}

}  // namespace window_probe

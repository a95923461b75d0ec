/*
 * Turns SIGINT, SIGTERM and SIGHUP into bytes in a pipe that ordinary code can poll. A start
 * claims the single watch, empties the pipe and installs the handler; wait polls the read end and
 * drains it; the destructor puts the saved handlers back before it lets another watch start. The
 * pipe is made once and stays open for later watches.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace platform {
namespace {

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

// The handler may only touch async-signal-safe things: one byte into a pipe.
int gPipe[2] = {-1, -1};
std::atomic<bool> gActive{false};
struct sigaction gPrevious[kStopSignals.size()];

void onStopSignal(int) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

void drainPipe() {
  char buffer[64];
  while (::read(gPipe[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

base::Result<StopSignalWatch> StopSignalWatch::start() {
  if (gActive.exchange(true)) return base::fail("stop signals are already watched");
  // Non-blocking, so a full pipe cannot stall the handler and drainPipe stops once the pipe is
  // empty.
  if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gActive = false;
    return std::unexpected(base::systemError(errno));
  }
  // A byte left over from an earlier watch would make the first wait answer true.
  drainPipe();
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], &action, &gPrevious[i]);
  }
  StopSignalWatch watch;
  watch.active_ = true;
  return watch;
}

StopSignalWatch::~StopSignalWatch() {
  if (!active_) return;
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], &gPrevious[i], nullptr);
  }
  gActive = false;
}

bool StopSignalWatch::wait(std::chrono::milliseconds timeout) const {
  pollfd fd{gPipe[0], POLLIN, 0};
  const int rc = ::poll(&fd, 1, int(timeout.count()));
  if (rc <= 0) return false;
  drainPipe();
  return true;
}

}  // namespace platform

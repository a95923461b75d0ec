#include "platform/signals.h"

#include <windows.h>

#include <atomic>

#include "platform/windows/win_text.h"

namespace platform {
namespace {

std::atomic<bool> gActive{false};
HANDLE gStopEvent = nullptr;

// Runs on a thread the system makes for each console event.
BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::SetEvent(gStopEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process once this returns: give the program time to stop first.
      ::SetEvent(gStopEvent);
      ::Sleep(4000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

base::Result<StopSignalWatch> StopSignalWatch::start() {
  if (gActive.exchange(true)) return base::fail("stop signals are already watched");
  if (!gStopEvent) gStopEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!gStopEvent) {
    gActive = false;
    return std::unexpected(win::systemError(::GetLastError()));
  }
  ::ResetEvent(gStopEvent);
  if (!::SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
    gActive = false;
    return std::unexpected(win::systemError(::GetLastError()));
  }
  StopSignalWatch watch;
  watch.active_ = true;
  return watch;
}

StopSignalWatch::~StopSignalWatch() {
  if (!active_) return;
  ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
  gActive = false;
}

bool StopSignalWatch::wait(std::chrono::milliseconds timeout) const {
  return ::WaitForSingleObject(gStopEvent, DWORD(timeout.count())) == WAIT_OBJECT_0;
}

}  // namespace platform

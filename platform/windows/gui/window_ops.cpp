// The user32 calls on top-level windows. Windows lets any thread make them: the system passes
// what needs the window's own thread to it.
#include "platform/window_ops.h"

#include "platform/windows/gui/dpi_units.h"
#include "platform/windows/gui/native_window.h"

namespace platform {
namespace {

using win::toHwnd;

// The style bits a caption-less pop-up drops and takes.
constexpr LONG kDroppedStyle =
    LONG(WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX);
constexpr LONG kPopupStyle = LONG(WS_POPUP | WS_BORDER);

}  // namespace

bool isWindow(NativeHandle handle) {
  return handle != 0 && ::IsWindow(toHwnd(handle));
}

void showWindow(NativeHandle handle) {
  if (isWindow(handle)) ::ShowWindow(toHwnd(handle), SW_SHOW);
}

void hideWindow(NativeHandle handle) {
  if (isWindow(handle)) ::ShowWindow(toHwnd(handle), SW_HIDE);
}

// A hidden window's engine renders nothing; its page is let render for a while, then rests.
void prePaintHidden(NativeHandle handle) {
  if (isWindow(handle) && !::IsWindowVisible(toHwnd(handle))) {
    ::PostMessageW(toHwnd(handle), win::kPrePaintMessage, 0, 0);
  }
}

void restoreWindow(NativeHandle handle) {
  if (isWindow(handle)) ::ShowWindowAsync(toHwnd(handle), SW_RESTORE);
}

void setForegroundWindow(NativeHandle handle) {
  if (isWindow(handle)) ::SetForegroundWindow(toHwnd(handle));
}

// Logical units in, physical pixels placed with the DPI of the monitor the window lands on. A
// move onto a monitor of another DPI makes the window take the system's suggested size there
// (WM_DPICHANGED), so the placement is made once more where that changed it.
void moveWindow(NativeHandle handle, int left, int top, int width, int height) {
  if (!isWindow(handle)) return;
  const HWND hwnd = toHwnd(handle);
  const RECT logical{left, top, left + width, top + height};
  const auto monitors = win::displayMonitors();
  const win::MonitorArea* monitor = win::monitorOfLogical(logical, monitors);
  const RECT placed = monitor != nullptr ? win::toPhysical(logical, *monitor) : logical;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ::MoveWindow(hwnd, placed.left, placed.top, placed.right - placed.left,
                 placed.bottom - placed.top, TRUE);
    RECT now{};
    if (!::GetWindowRect(hwnd, &now) || ::EqualRect(&now, &placed)) break;
  }
}

std::optional<ScreenRect> windowRect(NativeHandle handle) {
  RECT r{};
  if (!isWindow(handle) || !::GetWindowRect(toHwnd(handle), &r)) return std::nullopt;
  const auto monitors = win::displayMonitors();
  if (const win::MonitorArea* monitor = win::monitorOfPhysical(r, monitors)) {
    r = win::toLogical(r, *monitor);
  }
  return ScreenRect{r.left, r.top, r.right, r.bottom};
}

void repaintWindow(NativeHandle handle) {
  if (isWindow(handle)) ::InvalidateRect(toHwnd(handle), nullptr, TRUE);
}

void setPopupStyle(NativeHandle handle) {
  if (!isWindow(handle)) return;
  const HWND hwnd = toHwnd(handle);
  const LONG style = ::GetWindowLongW(hwnd, GWL_STYLE);
  ::SetWindowLongW(hwnd, GWL_STYLE, (style & ~kDroppedStyle) | kPopupStyle);
  ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

// The system's move loop follows the mouse as if the title bar had been pressed.
void beginMoveDrag(NativeHandle handle) {
  if (!isWindow(handle)) return;
  ::ReleaseCapture();
  ::SendMessageW(toHwnd(handle), WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void setKeepAbove(NativeHandle handle, bool on) {
  if (!isWindow(handle)) return;
  ::SetWindowPos(toHwnd(handle), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE);
}

void minimizeWindow(NativeHandle handle) {
  if (isWindow(handle)) ::ShowWindow(toHwnd(handle), SW_MINIMIZE);
}

void postCloseRequest(NativeHandle handle) {
  if (isWindow(handle)) ::PostMessageW(toHwnd(handle), WM_CLOSE, 0, 0);
}

uint32_t windowThreadId(NativeHandle handle) {
  if (!isWindow(handle)) return 0;
  return ::GetWindowThreadProcessId(toHwnd(handle), nullptr);
}

void postQuitToThread(uint32_t threadId) {
  if (threadId != 0) ::PostThreadMessageW(threadId, WM_QUIT, 0, 0);
}

NativeHandle activeWindow() {
  const HWND foreground = ::GetForegroundWindow();
  if (foreground == nullptr) return 0;
  return win::fromHwnd(::GetAncestor(foreground, GA_ROOT));
}

}  // namespace platform

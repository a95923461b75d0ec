// The user32 calls on top-level windows. Windows lets any thread make them: the system passes
// what needs the window's own thread to it.
#include "platform/window_ops.h"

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

// No web view engine paints in these windows yet, so there is nothing to do ahead of the first
// showing.
void prePaintHidden(NativeHandle) {}

void restoreWindow(NativeHandle handle) {
  if (isWindow(handle)) ::ShowWindowAsync(toHwnd(handle), SW_RESTORE);
}

void setForegroundWindow(NativeHandle handle) {
  if (isWindow(handle)) ::SetForegroundWindow(toHwnd(handle));
}

void moveWindow(NativeHandle handle, int left, int top, int width, int height) {
  if (isWindow(handle)) ::MoveWindow(toHwnd(handle), left, top, width, height, TRUE);
}

std::optional<ScreenRect> windowRect(NativeHandle handle) {
  RECT r{};
  if (!isWindow(handle) || !::GetWindowRect(toHwnd(handle), &r)) return std::nullopt;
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

/*
 * Creates the child window of a web view and translates its mouse, wheel and key messages into
 * DevTools input events for the view. The view's pointer is kept in the window's user data; while
 * that is null, before creation has finished and after the view has let go, messages get default
 * handling. Mouse messages share a per-thread record of the held button and the last point, from
 * which a lost capture can still produce a release. Test actions are copied out of WM_COPYDATA and
 * posted back to the same window, so they run after the sender has been answered.
 */
#include "view_window.h"

#include <windowsx.h>

#include <memory>

#include "../webview2_loader_double/channel.h"
#include "../webview2_loader_double/com_support.h"
#include "../webview2_loader_double/thread_tasks.h"
#include "web_view.h"

namespace webview2_chromium {
namespace {

// Private to this window: its LPARAM is a heap-allocated TestAction that the receiver must delete.
constexpr UINT kTestAction = WM_APP + 3;

// A copy of what WM_COPYDATA brought, since the sender's memory is valid only while that message
// is being handled.
struct TestAction {
  ULONG_PTR action;
  std::wstring argument;
};

// The DevTools protocol's modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
int modifiers() {
  // GetKeyState is negative while a key is down, as of the message being handled. Ctrl and Shift
  // together give 2 + 8 = 10. The Meta bit is not reported.
  int bits = 0;
  if (::GetKeyState(VK_MENU) < 0) bits |= 1;
  if (::GetKeyState(VK_CONTROL) < 0) bits |= 2;
  if (::GetKeyState(VK_SHIFT) < 0) bits |= 8;
  return bits;
}

// The protocol's mask of held buttons: left 1, right 2, middle 4, so left and middle together give
// 5.
int buttonsHeld(WPARAM wparam) {
  return (wparam & MK_LBUTTON ? 1 : 0) | (wparam & MK_RBUTTON ? 2 : 0) |
         (wparam & MK_MBUTTON ? 4 : 0);
}

// The key names of the keys that type no character.
const char* keyName(UINT key) {
  switch (key) {
    case VK_RETURN:
      return "Enter";
    case VK_BACK:
      return "Backspace";
    case VK_TAB:
      return "Tab";
    case VK_ESCAPE:
      return "Escape";
    case VK_DELETE:
      return "Delete";
    case VK_LEFT:
      return "ArrowLeft";
    case VK_RIGHT:
      return "ArrowRight";
    case VK_UP:
      return "ArrowUp";
    case VK_DOWN:
      return "ArrowDown";
    case VK_HOME:
      return "Home";
    case VK_END:
      return "End";
    case VK_PRIOR:
      return "PageUp";
    case VK_NEXT:
      return "PageDown";
    case VK_SHIFT:
      return "Shift";
    case VK_CONTROL:
      return "Control";
    case VK_MENU:
      return "Alt";
    default:
      // Null makes keyEvent take the key's name from the keyboard layout.
      return nullptr;
  }
}

// The physical key's name (KeyboardEvent.code), as a US layout places it.
std::string codeName(UINT key) {
  // The virtual-key codes of letters and digits equal their ASCII capitals and digits, so 0x41
  // gives "KeyA" and 0x37 gives "Digit7".
  if (key >= 'A' && key <= 'Z') return std::string("Key") + static_cast<char>(key);
  if (key >= '0' && key <= '9') return std::string("Digit") + static_cast<char>(key);
  // VK_F5 lies four above VK_F1, so 4 + 1 gives "F5".
  if (key >= VK_F1 && key <= VK_F12) return "F" + std::to_string(key - VK_F1 + 1);
  switch (key) {
    case VK_SHIFT:
      // The message's key code does not tell the two Shift keys apart, so the left one is named;
      // Ctrl and Alt are treated alike.
      return "ShiftLeft";
    case VK_CONTROL:
      return "ControlLeft";
    case VK_MENU:
      return "AltLeft";
    case VK_SPACE:
      return "Space";
    default:
      // For the remaining named keys the code is the same word as the key. An empty string makes
      // keyEvent leave the field out.
      return keyName(key) ? keyName(key) : "";
  }
}

Json keyEvent(const char* type, UINT key) {
  Json event{{"type", type},
             {"windowsVirtualKeyCode", key},
             {"nativeVirtualKeyCode", key},
             {"modifiers", modifiers()}};
  // Named keys come first. For the others the layout gives the unshifted character; the mask drops
  // the mark of a dead key, and results below 0x20 leave the name unset.
  if (const char* name = keyName(key)) {
    event["key"] = name;
  } else if (const UINT c = ::MapVirtualKeyW(key, MAPVK_VK_TO_CHAR) & 0x7fff; c >= 0x20) {
    // Shift decides only the letter case: the A key gives "a", or "A" with Shift. The text that is
    // typed comes separately, with WM_CHAR.
    const bool upper = ::GetKeyState(VK_SHIFT) < 0;
    event["key"] = webview2_double::toUtf8(
        std::wstring(1, static_cast<wchar_t>(upper ? towupper(c) : towlower(c))));
  }
  if (const std::string code = codeName(key); !code.empty()) event["code"] = code;
  if (key == VK_RETURN) event["text"] = "\r";
  return event;
}

// The held name points at a string literal, so nothing here needs freeing.
struct MouseState {
  int x = 0, y = 0;
  const char* held = nullptr;  // the button pressed, while one is
};

// Records the point before sending, so a later loss of the capture can report its release there. A
// null button is sent as "none" with a click count of 0.
void mouse(WebView* view, MouseState& state, const char* type, const char* button, int x, int y,
           WPARAM keys) {
  state.x = x;
  state.y = y;
  view->input("Input.dispatchMouseEvent", {{"type", type},
                                           {"x", x},
                                           {"y", y},
                                           {"button", button ? button : "none"},
                                           {"buttons", buttonsHeld(keys)},
                                           {"clickCount", button ? 1 : 0},
                                           {"modifiers", modifiers()}});
}

// Mouse capture belongs to a thread in Windows, so the views of one thread can share one record
// while other threads have their own.
thread_local MouseState mouseState;

LRESULT onMouse(HWND window, WebView* view, UINT message, WPARAM wparam, LPARAM lparam) {
  MouseState& state = mouseState;
  const int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
  const char* button = nullptr;
  bool down = false;
  switch (message) {
    case WM_MOUSEMOVE:
      // The held button goes along with the move, so the page sees a drag and not a plain hover.
      mouse(view, state, "mouseMoved", state.held, x, y, wparam);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      button = "left", down = true;
      break;
    case WM_RBUTTONDOWN:
      button = "right", down = true;
      break;
    case WM_MBUTTONDOWN:
      button = "middle", down = true;
      break;
    case WM_LBUTTONUP:
      button = "left";
      break;
    case WM_RBUTTONUP:
      button = "right";
      break;
    case WM_MBUTTONUP:
      button = "middle";
      break;
    default:
      return 0;
  }
  // Focus makes the keys follow the click. Capture brings the release here even when the pointer
  // has left the window by then.
  if (down) {
    ::SetFocus(window);
    ::SetCapture(window);
    state.held = button;
    mouse(view, state, "mousePressed", button, x, y, wparam);
  } else {
    // Cleared before the capture is released: ReleaseCapture sends WM_CAPTURECHANGED at once, and
    // with a button still held onCaptureLost would send a second release.
    state.held = nullptr;
    if (::GetCapture() == window) ::ReleaseCapture();
    mouse(view, state, "mouseReleased", button, x, y, wparam);
  }
  return 0;
}

// A press whose release went elsewhere (the host took the mouse to drag the window) ends where
// the mouse was last seen.
void onCaptureLost(WebView* view) {
  if (!mouseState.held) return;
  // Taken and cleared in one step, so the same press cannot be ended twice.
  const char* button = std::exchange(mouseState.held, nullptr);
  mouse(view, mouseState, "mouseReleased", button, mouseState.x, mouseState.y, 0);
}

LRESULT CALLBACK viewWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* view = reinterpret_cast<WebView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!view) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = ::BeginPaint(window, &paint);
      RECT area;
      ::GetClientRect(window, &area);
      view->paint(dc, area);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the background is erased, as paint fills the window itself; erasing first would
      // flicker.
      return 1;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      return onMouse(window, view, message, wparam, lparam);
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      // A wheel turned away from the user scrolls up; one tilted right scrolls right. The point is
      // the message's own (Wine gives a tilt's point in client coordinates, not the screen's).
      const DWORD point = ::GetMessagePos();
      // The packed position is in screen coordinates, and these macros keep its sign, which
      // matters on a monitor left of or above the primary one.
      POINT at{GET_X_LPARAM(point), GET_Y_LPARAM(point)};
      ::ScreenToClient(window, &at);
      // One notch away from the user is 120 and becomes a deltaY of -120; a tilt to the right of
      // 120 stays a deltaX of 120.
      const int delta = GET_WHEEL_DELTA_WPARAM(wparam);
      const bool across = message == WM_MOUSEHWHEEL;
      view->input("Input.dispatchMouseEvent", {{"type", "mouseWheel"},
                                               {"x", at.x},
                                               {"y", at.y},
                                               {"deltaX", across ? delta : 0},
                                               {"deltaY", across ? 0 : -delta},
                                               {"modifiers", modifiers()}});
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // The system variants are not passed to DefWindowProc, so Alt combinations reach the page
      // and do not trigger the window's default actions.
      view->input("Input.dispatchKeyEvent", keyEvent("rawKeyDown", UINT(wparam)));
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      view->input("Input.dispatchKeyEvent", keyEvent("keyUp", UINT(wparam)));
      return 0;
    case WM_CHAR: {
      const wchar_t c = static_cast<wchar_t>(wparam);
      if (c < 0x20 && c != L'\r') return 0;  // control keys: their key events say it all
      const std::string text = webview2_double::toUtf8(std::wstring(1, c == L'\r' ? L'\r' : c));
      view->input("Input.dispatchKeyEvent",
                  {{"type", "char"}, {"text", text}, {"unmodifiedText", text}, {"key", text}});
      return 0;
    }
    case WM_CAPTURECHANGED:
      // LPARAM names the window that gains the capture; when it is this one, nothing was lost.
      if (reinterpret_cast<HWND>(lparam) != window) onCaptureLost(view);
      return 0;
    case WM_SETFOCUS:
      view->onFocusChanged(true);
      return 0;
    case WM_KILLFOCUS:
      view->onFocusChanged(false);
      return 0;
    case WM_COPYDATA: {
      // The sender waits in SendMessage; the action runs from the message loop.
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      // The length comes from cbData, so the sender's text needs no terminating null.
      auto* action =
          new TestAction{data->dwData, webview2_double::fromUtf8(std::string(
                                           static_cast<const char*>(data->lpData), data->cbData))};
      // A failed post leaves nobody to take the action over, so it is deleted here.
      if (!::PostMessageW(window, kTestAction, 0, reinterpret_cast<LPARAM>(action))) delete action;
      return TRUE;
    }
    case kTestAction: {
      // Takes ownership back from the message, so the action is freed when the case ends.
      std::unique_ptr<TestAction> action(reinterpret_cast<TestAction*>(lparam));
      view->doTestAction(action->action, action->argument);
      return 0;
    }
    case WM_DESTROY:
      // Reached when the window goes without destroyViewWindow, for instance together with its
      // parent. The view must forget the handle, which is about to become invalid.
      view->onWindowDestroyed();
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

void registerClassOnce() {
  // A local static is initialised once per process even when several threads arrive together, so
  // the class is not registered twice.
  static const bool registered = [] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = viewWindowProc;
    windowClass.hInstance = webview2_double::moduleHandle();
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    windowClass.lpszClassName = webview2_double::kViewWindowClass;
    return ::RegisterClassW(&windowClass) != 0;
  }();
  (void)registered;
}

}  // namespace

HWND createViewWindow(HWND parent, WebView* view) {
  registerClassOnce();
  // The window starts at zero size, so it covers nothing until it is given its bounds.
  const HWND window = ::CreateWindowExW(0, webview2_double::kViewWindowClass, L"",
                                        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                                        nullptr, webview2_double::moduleHandle(), nullptr);
  // Set after creation, so the messages sent during it get default handling. The pointer holds no
  // reference: the view has to clear it before it goes away.
  if (window) ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  return window;
}

// The pointer is cleared first, so the focus, capture and destroy messages that DestroyWindow
// sends do not call back into a view that is closing.
void destroyViewWindow(HWND window) {
  ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  ::DestroyWindow(window);
}

}  // namespace webview2_chromium

/*
 * Carries functions to another thread's message loop through a message-only window per thread.
 * postTask puts the function on the heap and sends its pointer in a message; taskWindowProc runs
 * and deletes it.
 */
#include "thread_tasks.h"

namespace webview2_double {
namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr wchar_t kTaskWindowClass[] = L"WebView2DoubleTasks";

LRESULT CALLBACK taskWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    auto* task = reinterpret_cast<std::function<void()>*>(lparam);
    (*task)();
    delete task;
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void registerClassOnce() {
  // A static local is initialised once even when several threads arrive together, so the class is
  // registered a single time.
  static const bool registered = [] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = taskWindowProc;
    windowClass.hInstance = moduleHandle();
    windowClass.lpszClassName = kTaskWindowClass;
    return ::RegisterClassW(&windowClass) != 0;
  }();
  (void)registered;
}

}  // namespace

HINSTANCE moduleHandle() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&moduleHandle), &module);
  return module;
}

HWND threadTaskWindow() {
  thread_local HWND window = nullptr;
  // A destroyed window is replaced on the next call.
  if (!window || !::IsWindow(window)) {
    registerClassOnce();
    window = ::CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               moduleHandle(), nullptr);
  }
  return window;
}

bool postTask(HWND taskWindow, std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  if (::PostMessageW(taskWindow, kRunTask, 0, reinterpret_cast<LPARAM>(owned))) return true;
  // No message was queued, so ownership never passed to the window procedure.
  delete owned;
  return false;
}

}  // namespace webview2_double

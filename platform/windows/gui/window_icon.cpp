#include "platform/window_icon.h"

#include "platform/window_ops.h"
#include "platform/windows/gui/native_window.h"
#include "platform/windows/win_text.h"

namespace platform {

// Loaded afresh each time and never released: windows keep using the icon they were given.
base::Result<void> setWindowIconFromFile(NativeHandle handle, const std::string& path) {
  auto widePath = win::wide(path);
  if (!widePath) return base::fail(widePath.error());
  const HANDLE icon =
      ::LoadImageW(nullptr, widePath->c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE);
  if (icon == nullptr) return std::unexpected(win::systemError(::GetLastError()));
  if (!isWindow(handle)) return {};
  const HWND hwnd = win::toHwnd(handle);
  ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  return {};
}

}  // namespace platform

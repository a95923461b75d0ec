#include "platform/window_icon.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/window_ops.h"
#include "platform/windows/gui/native_window.h"
#include "platform/windows/win_text.h"

namespace platform {
namespace {

// One loaded icon file; destroyed once no window shows it and the file has a newer one.
struct LoadedIcon {
  HICON handle = nullptr;
  FILETIME written{};
  ULONGLONG size = 0;
  ~LoadedIcon() {
    if (handle != nullptr) ::DestroyIcon(handle);
  }
};

struct IconCache {
  std::mutex mu;                                               // guards loaded and shown
  std::map<std::wstring, std::shared_ptr<LoadedIcon>> loaded;  // by file
  std::map<HWND, std::shared_ptr<LoadedIcon>> shown;           // what each window was given
};

IconCache& cache() {
  static IconCache* icons = new IconCache;  // windows may still show them at static destruction
  return *icons;
}

// The file as it is now: a replaced file is loaded again.
bool stamp(const std::wstring& path, FILETIME& written, ULONGLONG& size) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  written = data.ftLastWriteTime;
  size = (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

// Caller holds the cache's lock.
base::Result<std::shared_ptr<LoadedIcon>> iconFor(IconCache& icons, const std::wstring& path) {
  FILETIME written{};
  ULONGLONG size = 0;
  const bool known = stamp(path, written, size);
  auto& entry = icons.loaded[path];
  if (entry && known && ::CompareFileTime(&entry->written, &written) == 0 && entry->size == size) {
    return entry;
  }
  const HANDLE handle =
      ::LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE);
  if (handle == nullptr) {
    const DWORD error = ::GetLastError();
    if (!entry) icons.loaded.erase(path);
    return std::unexpected(win::systemError(error));
  }
  auto fresh = std::make_shared<LoadedIcon>();
  fresh->handle = static_cast<HICON>(handle);
  fresh->written = written;
  fresh->size = size;
  entry = fresh;
  return fresh;
}

// Windows that are gone no longer hold their icon.
void forgetGoneWindows(IconCache& icons) {
  for (auto at = icons.shown.begin(); at != icons.shown.end();) {
    at = ::IsWindow(at->first) ? std::next(at) : icons.shown.erase(at);
  }
}

}  // namespace

// Each file is loaded once and its icon shared by the windows; an icon a window no longer shows
// is destroyed after the window has the new one.
base::Result<void> setWindowIconFromFile(NativeHandle handle, const std::string& path) {
  auto widePath = win::wide(path);
  if (!widePath) return base::fail(widePath.error());
  IconCache& icons = cache();
  std::shared_ptr<LoadedIcon> icon, replaced;
  {
    std::lock_guard lock(icons.mu);
    auto found = iconFor(icons, *widePath);
    if (!found) return base::fail(found.error());
    icon = *found;
    forgetGoneWindows(icons);
    if (!isWindow(handle)) return {};
    replaced = std::exchange(icons.shown[win::toHwnd(handle)], icon);
  }
  // Sent outside the lock: the window's thread may be waiting for it.
  const HWND hwnd = win::toHwnd(handle);
  ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon->handle));
  ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon->handle));
  // The icon the window showed before goes here if it was the last one showing it.
  replaced.reset();
  return {};
}

}  // namespace platform

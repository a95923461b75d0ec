/*
 * Keeps the table from native handles to registered toplevels; it holds plain pointers and no
 * references, so a window must be unregistered before it is freed.
 */
#include "platform/linux/gui/native_windows.h"

#include <unordered_map>

namespace platform::gui {
namespace {

// Touched only on the GUI thread, so it needs no lock.
std::unordered_map<NativeHandle, GtkWindow*>& windows() {
  static auto* map = new std::unordered_map<NativeHandle, GtkWindow*>;
  return *map;
}

}  // namespace

void registerNativeWindow(NativeHandle handle, GtkWindow* window) {
  windows()[handle] = window;
}

void unregisterNativeWindow(NativeHandle handle) {
  windows().erase(handle);
}

GtkWindow* findNativeWindow(NativeHandle handle) {
  // 0 stands for no window, as in nativeHandleOf's result.
  if (handle == 0) return nullptr;
  auto it = windows().find(handle);
  return it == windows().end() ? nullptr : it->second;
}

NativeHandle nativeHandleOf(GtkWindow* window) {
  // A linear scan, since the table is keyed by handle only.
  for (const auto& [handle, w] : windows()) {
    if (w == window) return handle;
  }
  return 0;
}

}  // namespace platform::gui

#pragma once

#include <gtk/gtk.h>

#include "platform/native_handle.h"

// The toplevels this process made, by native handle. GUI thread only (see platform/gui_thread.h).
namespace platform::gui {

void registerNativeWindow(NativeHandle handle, GtkWindow* window);
void unregisterNativeWindow(NativeHandle handle);
// The live toplevel with this handle, or nullptr when it is gone or was never ours.
GtkWindow* findNativeWindow(NativeHandle handle);
// The handle of a toplevel of ours, or 0.
NativeHandle nativeHandleOf(GtkWindow* window);

}  // namespace platform::gui

#pragma once

#include <cstdint>
#include <optional>

#include "platform/native_handle.h"
#include "platform/work_area.h"

// Operations on this process's top-level windows by native handle. Every function may be
// called from any thread (the work is marshalled to the GUI thread and waited for) and does
// nothing for a handle that names no live window.
namespace platform {

bool isWindow(NativeHandle handle);
void showWindow(NativeHandle handle);
void hideWindow(NativeHandle handle);
// Maps a hidden window where nobody sees it, lets it paint its first frames and hides it again,
// so its first real showing finds that work done. Nothing for a visible window; a show, hide or
// move meanwhile ends it early with the window where that call puts it.
void prePaintHidden(NativeHandle handle);
// Un-minimises the window and makes it visible.
void restoreWindow(NativeHandle handle);
// Raises a visible window and gives it the keyboard focus.
void setForegroundWindow(NativeHandle handle);
// Places the outer frame.
void moveWindow(NativeHandle handle, int left, int top, int width, int height);
std::optional<ScreenRect> windowRect(NativeHandle handle);
void repaintWindow(NativeHandle handle);
// No caption, no sizing frame: a borderless pop-up with a thin border.
void setPopupStyle(NativeHandle handle);
// Lets the user move the window with the pressed mouse button, as a title bar would.
void beginMoveDrag(NativeHandle handle);
void setKeepAbove(NativeHandle handle, bool on);
void minimizeWindow(NativeHandle handle);
// Asks the window to close, as its close button would; the window is destroyed.
void postCloseRequest(NativeHandle handle);
// The thread that owns the window (its window thread), 0 when unknown.
uint32_t windowThreadId(NativeHandle handle);
// Tells that window thread's loop to return.
void postQuitToThread(uint32_t threadId);
// The top-level window that has the keyboard focus (any program's when the desktop says), or 0.
NativeHandle activeWindow();

}  // namespace platform

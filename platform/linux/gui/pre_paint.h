#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "platform/work_area.h"

// A hidden toplevel mapped once where it cannot be seen, so that the engine's first-show work
// (layout, the first frames) is done before the window is shown for real. GUI thread only.
namespace platform::gui {

// Starts it; nothing for a visible window or one already at it. The window hides again by itself.
void startPrePaint(GtkWindow* window);
// Ends it at once: hidden again, or (keepMapped) left mapped where the window belongs, for a show.
void endPrePaint(GtkWindow* window, bool keepMapped);
// While it runs, a move is kept for its end instead of bringing the window into view; true then.
bool deferMove(GtkWindow* window, int left, int top, int width, int height);
// While it runs, where the window belongs (its own place, not the hiding one).
std::optional<ScreenRect> deferredRect(GtkWindow* window);

}  // namespace platform::gui

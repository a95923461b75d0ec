/*
 * Carries out window operations given only a native handle, from any thread. Most go through
 * withWindow, which moves to the GUI thread, looks the handle up among our own toplevels and does
 * nothing if it isn't there. Showing, hiding, moving and measuring also consult the pre-paint
 * state, which can hold back a move or supply the rectangle. Thread lookups and quit requests use
 * the window loop directory instead and don't need the GUI thread.
 */
#include "platform/window_ops.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <functional>

#include "platform/gui_thread.h"
#include "platform/linux/gui/native_windows.h"
#include "platform/linux/gui/pre_paint.h"
#include "platform/linux/gui/window_loop.h"

namespace platform {
namespace {

// Runs fn with our toplevel of that handle on the GUI thread; nothing when there is none.
void withWindow(NativeHandle handle, const std::function<void(GtkWindow*)>& fn) {
  // Handle 0 stands for no window, so the trip to the GUI thread is saved.
  if (handle == 0) return;
  (void)runOnGuiThread([&] {
    if (GtkWindow* w = gui::findNativeWindow(handle)) fn(w);
  });
}

// A thin frame line around the page, as the pop-up style's border.
void addBorder(GtkWindow* w) {
  // Made on first use and shared by every pop-up. It is reached only through withWindow, so GTK is
  // called on its own thread.
  static GtkCssProvider* css = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, "window.vistel-popup { background-color: #3c3c3c; }", -1,
                                    nullptr);
    return p;
  }();
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(w));
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(style, "vistel-popup");
  // One pixel of the toplevel's background shows around the page, and that is the visible line.
  gtk_container_set_border_width(GTK_CONTAINER(w), 1);
}

}  // namespace

// False also for a live window of another program, since only our own toplevels are looked up.
bool isWindow(NativeHandle handle) {
  bool alive = false;
  withWindow(handle, [&](GtkWindow*) { alive = true; });
  return alive;
}

void showWindow(NativeHandle handle) {
  withWindow(handle, [](GtkWindow* w) {
    gui::endPrePaint(w, true);
    gtk_widget_show(GTK_WIDGET(w));
  });
}

// Ends pre-painting with false, where showWindow and restoreWindow pass true.
void hideWindow(NativeHandle handle) {
  withWindow(handle, [](GtkWindow* w) {
    gui::endPrePaint(w, false);
    gtk_widget_hide(GTK_WIDGET(w));
  });
}

void prePaintHidden(NativeHandle handle) {
  withWindow(handle, [](GtkWindow* w) { gui::startPrePaint(w); });
}

void restoreWindow(NativeHandle handle) {
  withWindow(handle, [](GtkWindow* w) {
    gui::endPrePaint(w, true);
    gtk_window_deiconify(w);
    gtk_widget_show(GTK_WIDGET(w));
  });
}

void setForegroundWindow(NativeHandle handle) {
  withWindow(handle, [](GtkWindow* w) {
    // Only raises: bringing a window to the front never makes a hidden one visible.
    if (gtk_widget_get_visible(GTK_WIDGET(w))) gtk_window_present(w);
  });
}

void moveWindow(NativeHandle handle, int left, int top, int width, int height) {
  withWindow(handle, [=](GtkWindow* w) {
    // When the pre-paint state takes the move, the real window is left alone.
    if (gui::deferMove(w, left, top, width, height)) return;
    gtk_window_move(w, left, top);
    // A width or height of zero or less moves the window and keeps its size.
    if (width > 0 && height > 0) gtk_window_resize(w, width, height);
  });
}

// Empty when the handle isn't one of ours. The result holds edges, not a size: x 100 with width
// 800 gives a right edge of 900.
std::optional<ScreenRect> windowRect(NativeHandle handle) {
  std::optional<ScreenRect> rect;
  withWindow(handle, [&](GtkWindow* w) {
    // The assignment is intended: a deferred rectangle wins over the window's actual place.
    if ((rect = gui::deferredRect(w))) return;
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(w));
    if (gdkWindow != nullptr && gtk_widget_get_mapped(GTK_WIDGET(w))) {
      GdkRectangle r;
      // Includes the window manager's frame, unlike gtk_window_get_size further down.
      gdk_window_get_frame_extents(gdkWindow, &r);
      rect = ScreenRect{r.x, r.y, r.x + r.width, r.y + r.height};
      return;
    }
    // Not on screen: the place and size it will be shown at.
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w, &x, &y);
    gtk_window_get_size(w, &width, &height);
    rect = ScreenRect{x, y, x + width, y + height};
  });
  return rect;
}

void repaintWindow(NativeHandle handle) {
  withWindow(handle, [](GtkWindow* w) { gtk_widget_queue_draw(GTK_WIDGET(w)); });
}

void setPopupStyle(NativeHandle handle) {
  withWindow(handle, [](GtkWindow* w) {
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_resizable(w, TRUE);
    addBorder(w);
  });
}

void beginMoveDrag(NativeHandle handle) {
  withWindow(handle, [](GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    // A display may have no seat or no pointer, and then no drag starts.
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The window manager takes over the drag from here. Button 1 is the left mouse button, and the
    // coordinates are relative to the screen.
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
  });
}

void setKeepAbove(NativeHandle handle, bool on) {
  withWindow(handle, [on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
}

void minimizeWindow(NativeHandle handle) {
  withWindow(handle, [](GtkWindow* w) { gtk_window_iconify(w); });
}

void postCloseRequest(NativeHandle handle) {
  if (handle == 0) return;
  // Queued, like a posted message: the window goes through its normal close path.
  (void)postToGuiThread([handle] {
    if (GtkWindow* w = gui::findNativeWindow(handle)) gtk_window_close(w);
  });
}

// Returns 0 when no thread is recorded for the handle, which includes windows already forgotten.
uint32_t windowThreadId(NativeHandle handle) {
  return gui::threadOfWindow(handle);
}

void postQuitToThread(uint32_t threadId) {
  // The shared pointer keeps the loop alive through the call, even if its thread is just
  // finishing.
  if (auto loop = gui::findLoop(threadId)) loop->postQuit();
}

// May return the window of another program when the desktop answers. The fallback knows only our
// own toplevels. Returns 0 if neither finds one.
NativeHandle activeWindow() {
  NativeHandle active = 0;
  (void)runOnGuiThread([&] {
    // The desktop's answer when a window manager keeps _NET_ACTIVE_WINDOW.
    GdkScreen* screen = gdk_screen_get_default();
    if (screen != nullptr && gdk_x11_screen_supports_net_wm_hint(
                                 screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
      // GTK 3 marks this function as deprecated, so the warning is silenced for this one call.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      GdkWindow* w = gdk_screen_get_active_window(screen);
      G_GNUC_END_IGNORE_DEPRECATIONS
      if (w != nullptr) {
        active = gdk_x11_window_get_xid(w);
        // The call hands over a reference, which is dropped once the id is read.
        g_object_unref(w);
        return;
      }
    }
    // Otherwise our own focus tracking.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      GtkWindow* w = GTK_WINDOW(l->data);
      if (gtk_window_has_toplevel_focus(w) && gtk_widget_get_visible(GTK_WIDGET(w))) {
        active = gui::nativeHandleOf(w);
        // A focused toplevel without a handle doesn't end the search.
        if (active != 0) break;
      }
    }
    // Frees only the list; the windows in it are borrowed.
    g_list_free(toplevels);
  });
  return active;
}

}  // namespace platform

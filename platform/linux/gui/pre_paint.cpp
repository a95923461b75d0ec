/*
 * Maps a hidden toplevel far off screen, transparent and unable to take focus, until it has
 * painted. startPrePaint saves the window's place and settings in a PrePaint attached to the
 * window, and a timer watches frames and elapsed time. endPrePaint, called by that timer or by a
 * caller, restores them. Moves made meanwhile go through deferMove into the saved place, which
 * deferredRect reports.
 */
#include "platform/linux/gui/pre_paint.h"

#include "base/log.h"
#include "platform/linux/gui/native_windows.h"

namespace platform::gui {
namespace {

// Frames the toplevel paints, and the time the web view's own first rendering takes to follow
// (it is drawn by the web process, after the toplevel's first frames); then it hides again.
constexpr int kFrames = 2;
constexpr gint64 kMinMapped = 400 * G_TIME_SPAN_MILLISECOND;
constexpr gint64 kMaxMapped = 3 * G_TIME_SPAN_SECOND;
constexpr guint kCheckMs = 50;
// Far off every screen; the opacity hides it where a window manager keeps windows on screen.
constexpr int kAway = -32000;
constexpr const char* kKey = "vistel-pre-paint";

struct PrePaint {
  GtkWindow* window = nullptr;
  int left = 0, top = 0, width = 0, height = 0;
  // Set once deferMove brings a size; without it the end leaves the window's size alone.
  bool resized = false;
  gboolean acceptFocus = TRUE;
  gboolean focusOnMap = TRUE;
  double opacity = 1.0;
  GdkFrameClock* clock = nullptr;
  gulong paintHandler = 0;
  guint check = 0;
  int frames = 0;
  gint64 mappedAt = 0;
};

PrePaint* running(GtkWindow* w) {
  return static_cast<PrePaint*>(g_object_get_data(G_OBJECT(w), kKey));
}

// Disconnects the handler and removes the timer before the delete, as both hold p as their data.
void release(PrePaint* p) {
  if (p->clock != nullptr) {
    if (p->paintHandler != 0) g_signal_handler_disconnect(p->clock, p->paintHandler);
    g_object_unref(p->clock);
  }
  if (p->check != 0) g_source_remove(p->check);
  delete p;
}

void onAfterPaint(GdkFrameClock*, gpointer data) {
  ++static_cast<PrePaint*>(data)->frames;
}

gboolean onCheck(gpointer data) {
  auto* p = static_cast<PrePaint*>(data);
  const gint64 mapped = g_get_monotonic_time() - p->mappedAt;
  // With two frames painted after 30 ms it still waits for the first check at 400 ms or later.
  // With no frames, or no frame clock to count them, it stops at 3 s.
  if ((p->frames >= kFrames && mapped >= kMinMapped) || mapped >= kMaxMapped) {
    p->check = 0;  // this source ends by returning; release must not remove it
    base::logf("[Window] 隐藏预绘制完成 hwnd=0x{:x} frames={} ms={}", nativeHandleOf(p->window),
               p->frames, mapped / G_TIME_SPAN_MILLISECOND);
    // Frees p, so nothing may use it after this call.
    endPrePaint(p->window, false);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void startPrePaint(GtkWindow* w) {
  GtkWidget* widget = GTK_WIDGET(w);
  if (gtk_widget_get_visible(widget) || running(w) != nullptr) return;
  auto* p = new PrePaint{.window = w};
  gtk_window_get_position(w, &p->left, &p->top);
  gtk_window_get_size(w, &p->width, &p->height);
  p->acceptFocus = gtk_window_get_accept_focus(w);
  p->focusOnMap = gtk_window_get_focus_on_map(w);
  p->opacity = gtk_widget_get_opacity(widget);
  // The attached data both marks the window as running and cleans up: if the window is finalized
  // midway, GLib calls release.
  g_object_set_data_full(G_OBJECT(w), kKey, p,
                         [](gpointer d) { release(static_cast<PrePaint*>(d)); });
  // Never focused, never seen: the focus watcher and the user notice nothing.
  gtk_window_set_accept_focus(w, FALSE);
  gtk_window_set_focus_on_map(w, FALSE);
  gtk_widget_set_opacity(widget, 0.0);
  gtk_window_move(w, kAway, kAway);
  gtk_widget_show(widget);
  p->mappedAt = g_get_monotonic_time();
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
    p->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
    p->paintHandler = g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), p);
  }
  p->check = g_timeout_add(kCheckMs, onCheck, p);
}

void endPrePaint(GtkWindow* w, bool keepMapped) {
  // Stealing detaches the data without running its destroy function, so release below is the only
  // one, and a second end finds null and returns.
  auto* p = static_cast<PrePaint*>(g_object_steal_data(G_OBJECT(w), kKey));
  if (p == nullptr) return;
  GtkWidget* widget = GTK_WIDGET(w);
  // Hidden before it is moved back and made opaque again, or it would flash up on screen.
  if (!keepMapped) gtk_widget_hide(widget);
  gtk_window_move(w, p->left, p->top);
  if (p->resized && p->width > 0 && p->height > 0) gtk_window_resize(w, p->width, p->height);
  gtk_widget_set_opacity(widget, p->opacity);
  gtk_window_set_accept_focus(w, p->acceptFocus);
  gtk_window_set_focus_on_map(w, p->focusOnMap);
  release(p);
}

bool deferMove(GtkWindow* w, int left, int top, int width, int height) {
  PrePaint* p = running(w);
  if (p == nullptr) return false;
  p->left = left;
  p->top = top;
  // A move without a size changes only the position: (50, 60, 0, 0) keeps the saved width and
  // height.
  if (width > 0 && height > 0) {
    p->width = width;
    p->height = height;
    p->resized = true;
  }
  return true;
}

std::optional<ScreenRect> deferredRect(GtkWindow* w) {
  const PrePaint* p = running(w);
  if (p == nullptr) return std::nullopt;
  // ScreenRect takes edges, not a size: left 100 and width 800 give a right edge of 900.
  return ScreenRect{p->left, p->top, p->left + p->width, p->top + p->height};
}

}  // namespace platform::gui

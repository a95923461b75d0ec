#include "platform/work_area.h"

#include <gtk/gtk.h>

#include "platform/gui_thread.h"

namespace platform {

std::optional<ScreenRect> primaryWorkArea() {
  std::optional<ScreenRect> area;
  (void)runOnGuiThread([&] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Plain X servers often name no primary monitor: the first one is it then.
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    area = ScreenRect{r.x, r.y, r.x + r.width, r.y + r.height};
  });
  return area;
}

}  // namespace platform

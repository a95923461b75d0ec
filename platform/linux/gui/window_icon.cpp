/*
 * Loads an image file on the GUI thread and sets it as the icon of the toplevel behind a handle,
 * returning the loader's message and code on failure.
 */
#include "platform/window_icon.h"

#include <gtk/gtk.h>

#include "platform/gui_thread.h"
#include "platform/linux/gui/native_windows.h"

namespace platform {

base::Result<void> setWindowIconFromFile(NativeHandle handle, const std::string& path) {
  base::Result<void> result;
  auto ran = runOnGuiThread([&] {
    GtkWindow* window = gui::findNativeWindow(handle);
    // An unknown handle leaves result at its default, so the call reports success.
    if (!window) return;
    GError* error = nullptr;
    // gdk-pixbuf reads .ico; one image serves both the small and the big icon.
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!icon) {
      result = base::fail(error ? error->message : "icon does not load", error ? error->code : 0);
      if (error) g_error_free(error);
      return;
    }
    gtk_window_set_icon(window, icon);
    // The window keeps its own reference to the image.
    g_object_unref(icon);
  });
  if (!ran) return ran;
  return result;
}

}  // namespace platform

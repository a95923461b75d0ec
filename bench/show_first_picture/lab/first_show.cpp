// Lab program (built by hand, see ../README.md): the first real showing of a hidden WebKitGTK
// window with a page loaded, with and without the out-of-sight pre-paint first. The page reports,
// through its title, when a script call sent with the show reached it, its longest task in the
// second after, and when its first animation frame after the show came, all from the show.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/gui/native_windows.h"
#include "platform/linux/gui/pre_paint.h"

namespace platform::gui {
NativeHandle nativeHandleOf(GtkWindow*) {
  return 1;
}
}  // namespace platform::gui

static const char* kPage = R"(<html><body style="margin:0;background:#123">
<div style="display:grid;grid-template-columns:repeat(8,1fr);gap:4px">
<script>
for (let i = 0; i < 400; i++) document.write('<div style="height:24px;border-radius:6px;background:linear-gradient(#48f,#a4f);box-shadow:0 2px 6px #000">' + i + '</div>');
let last = performance.now(), late = 0, visibleAt = 0, firstFrame = -1;
setInterval(() => { const t = performance.now(); late = Math.max(late, t - last - 4); last = t; }, 4);
window.markShow = (shownAt) => {
  const arrived = Date.now() - shownAt; late = 0; last = performance.now();
  requestAnimationFrame(() => { firstFrame = Date.now() - shownAt; });
  setTimeout(() => { document.title = 'late=' + Math.round(late) + ' script-reached=' + arrived + ' frame=' + Math.round(firstFrame); }, 1000);
};
</script></div></body></html>)";

static GtkWindow* win;
static bool prePaint;

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  prePaint = argc > 1 && std::strcmp(argv[1], "pre") == 0;
  win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_decorated(win, FALSE);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     const char* t = webkit_web_view_get_title(v);
                     if (t && std::strncmp(t, "late=", 5) == 0) {
                       std::printf("%s %s\n", prePaint ? "pre-painted" : "plain      ", t);
                       gtk_main_quit();
                     }
                   }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "http://127.0.0.1/");
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show(view);
  gtk_window_move(win, 50, 50);
  gtk_window_resize(win, 450, 800);
  if (prePaint)
    g_timeout_add(
        1500,
        [](gpointer) -> gboolean {
          platform::gui::startPrePaint(win);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  g_timeout_add(
      4000,
      [](gpointer) -> gboolean {
        gtk_widget_show(GTK_WIDGET(win));
        char js[96];
        std::snprintf(js, sizeof js, "markShow(%lld)",
                      static_cast<long long>(g_get_real_time() / 1000));
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(win))), js,
                                            -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
}

// Lab program (built by hand, see ../README.md): time from decode() of a stream's first key frame
// to its first output in WebKitGTK, with the decoder made and configured at that moment (fresh),
// configured a second and a half ahead (ahead), or after a throwaway warm-up decoder (warm).
// Reads decode.html (first_decode_page.mjs) from the working folder.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::ifstream in("decode.html");
  std::stringstream html;
  html << in.rdbuf();
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     const char* t = webkit_web_view_get_title(v);
                     if (t && std::strncmp(t, "done", 4) == 0) {
                       std::printf("%s\n", t);
                       gtk_main_quit();
                     }
                   }),
                   nullptr);
  const std::string base = std::string("http://127.0.0.1/#") + (argc > 1 ? argv[1] : "fresh");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.str().c_str(), base.c_str());
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show_all(win);
  g_timeout_add(
      20000,
      [](gpointer) -> gboolean {
        std::printf("timeout\n");
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
}

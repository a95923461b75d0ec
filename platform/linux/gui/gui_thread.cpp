#include "platform/gui_thread.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"

// Last, and without its min and max macros: only for XESetWireToError.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace platform {
namespace {

struct GuiThread {
  std::once_flag started;
  base::Result<void> status = base::fail("GUI thread not started");
  std::thread::id id;
};

GuiThread& gui() {
  static GuiThread* g = new GuiThread;  // outlives static destruction: the thread never ends
  return *g;
}

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
WireToError earlierWireToError[256] = {};

Bool logXError(Display* display, XErrorEvent* error, xError* wire) {
  base::logf("[Window] X 错误 error={} request={}.{} 资源=0x{}",
             static_cast<int>(error->error_code), static_cast<int>(error->request_code),
             static_cast<int>(error->minor_code), base::hex(error->resourceid));
  const WireToError earlier = earlierWireToError[error->error_code];
  return earlier != nullptr ? earlier(display, error, wire) : True;
}

// Another X client may destroy one of our windows outright (xdotool windowclose, a crashing
// window manager). Requests already sent on the window, its pixmaps and its pictures then fail
// one after another, and the toolkit ends the whole process on any error it has not trapped. A
// window host must outlive that: one trap stays pushed for the life of the GUI thread, under the
// toolkit's own traps, which still get their errors first. Every error is logged; the window's
// destroy notice then closes it the normal way.
void outliveXErrors() {
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  Display* display = gdk_x11_display_get_xdisplay(gdkDisplay);
  for (int code = 1; code < 256; ++code) {
    earlierWireToError[code] = XESetWireToError(display, code, logXError);
  }
  gdk_x11_display_error_trap_push(gdkDisplay);
}

void guiMain(std::promise<base::Result<void>> ready) {
  // Native window handles are X11 window ids, so never let GDK pick Wayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    ready.set_value(base::fail("无法打开图形显示 (DISPLAY 未设置或不可用)"));
    return;
  }
  outliveXErrors();
  ready.set_value({});
  gtk_main();
}

gboolean runTask(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  // A failure must not unwind through GLib's C frames and take the GUI thread down.
  try {
    (*fn)();
  } catch (const std::exception& e) {
    g_warning("GUI task failed: %s", e.what());
  } catch (...) {
    g_warning("GUI task failed");
  }
  return G_SOURCE_REMOVE;
}

void freeTask(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

base::Result<void> ensureGuiThread() {
  GuiThread& g = gui();
  std::call_once(g.started, [&g] {
    std::promise<base::Result<void>> ready;
    auto result = ready.get_future();
    std::thread t(guiMain, std::move(ready));
    g.id = t.get_id();
    t.detach();
    g.status = result.get();
  });
  return g.status;
}

bool onGuiThread() {
  return gui().status.has_value() && std::this_thread::get_id() == gui().id;
}

base::Result<void> postToGuiThread(std::function<void()> fn) {
  if (auto r = ensureGuiThread(); !r) return r;
  // An explicit idle source always queues, even if no loop owns the context yet.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runTask, new std::function<void()>(std::move(fn)), freeTask);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return {};
}

base::Result<void> runOnGuiThread(const std::function<void()>& fn) {
  if (auto r = ensureGuiThread(); !r) return r;
  if (onGuiThread()) {
    fn();
    return {};
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  auto posted = postToGuiThread([&fn, done] {
    struct Finish {
      std::promise<void>& p;
      ~Finish() { p.set_value(); }
    } finish{*done};
    fn();
  });
  if (!posted) return posted;
  finished.wait();
  return {};
}

}  // namespace platform

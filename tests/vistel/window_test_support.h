#pragma once

// Helpers for the window tests: a captured IPC channel, a loopback page server, the host log
// in a file, and X11 queries made from outside the window layer.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "platform/process_exit.h"
#include "vistel/host/ipc.h"
#include "vistel/windows/manager_state.h"
#include "vistel/windows/window_manager.h"
#include "vistel/windows/window_thread.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#undef Bool
#undef Status
#undef Success
#undef None
#undef Always

namespace window_test {

using namespace std::chrono_literals;

// An output stream buffer whose lines other threads can wait for.
class LineSink : public std::streambuf {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // The first line (from index from on) that the predicate accepts, waiting up to timeout.
  std::optional<std::string> waitLine(const std::function<bool(const std::string&)>& accept,
                                      std::chrono::milliseconds timeout, size_t from = 0) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (accept(lines_[i])) {
          found = lines_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }

 protected:
  int overflow(int c) override {
    if (c == EOF) return 0;
    char ch = static_cast<char>(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    {
      std::lock_guard lock(mu_);
      for (std::streamsize i = 0; i < n; ++i) {
        if (s[i] == '\n') {
          lines_.push_back(partial_);
          partial_.clear();
        } else {
          partial_ += s[i];
        }
      }
    }
    cv_.notify_all();
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::string partial_;
};

// The IPC object a manager reports through, with every line it writes kept for the test.
struct CapturedIpc {
  std::istringstream in;
  LineSink sink;
  std::ostream out{&sink};
  vistel::IPC ipc{in, out};

  // Decoded events with that name.
  std::vector<base::Json> events(const std::string& name) {
    std::vector<base::Json> found;
    for (const auto& line : sink.lines()) {
      auto v = base::parseJson(line);
      if (v && v->is_object() && v->value("event", "") == name) found.push_back(*v);
    }
    return found;
  }

  std::optional<base::Json> waitEvent(const std::string& name, std::chrono::milliseconds timeout,
                                      const std::string& serial = "") {
    auto line = sink.waitLine(
        [&](const std::string& l) {
          auto v = base::parseJson(l);
          return v && v->is_object() && v->value("event", "") == name &&
                 (serial.empty() || v->value("serial", "") == serial);
        },
        timeout);
    if (!line) return std::nullopt;
    return *base::parseJson(*line);
  }
};

// A loopback server that plays the host's page server: "/" answers the test's page, and the
// page posts what it observed to "/report".
class PageServer {
 public:
  explicit PageServer(std::string html) : html_(std::move(html)) {
    server_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(html_, "text/html; charset=utf-8");
    });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        reports_.push_back(req.body);
      }
      cv_.notify_all();
      res.set_content("ok", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() that comes before the loop runs is lost and the join would wait for ever.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }

  // The first report that contains needle.
  std::optional<std::string> waitReport(const std::string& needle,
                                        std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& r : reports_) {
        if (r.find(needle) != std::string::npos) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::string html_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> reports_;
};

// A page whose script runs body once loaded; report(x) posts x (JSON) to the server.
inline std::string pageWith(const std::string& body) {
  return "<!doctype html><html><head><meta charset=utf-8></head><body><script>\n"
         "function report(x){return fetch('/report',{method:'POST',body:JSON.stringify(x)});}\n"
         "function sleep(ms){return new Promise(function(r){setTimeout(r,ms);});}\n"
         "window.addEventListener('load', async function(){\n" +
         body + "\n});\n</script></body></html>";
}

// The host log goes to a file the test can read.
class LogFile {
 public:
  LogFile() {
    char name[] = "/tmp/window_test_log_XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    base::Log::instance().useFile(fdopen(fd, "a"));
  }
  ~LogFile() { std::remove(path_.c_str()); }

  std::string text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool contains(const std::string& needle) const {
    return text().find(needle) != std::string::npos;
  }
  bool waitFor(const std::string& needle, std::chrono::milliseconds timeout = 20s) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (contains(needle)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return contains(needle);
  }

 private:
  std::string path_;
};

// What the X server itself says about a window, asked over a connection of the test's own.
struct XWindowState {
  bool exists = false;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
};

inline XWindowState queryXWindow(unsigned long xid) {
  XWindowState state;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return state;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XWindowAttributes attrs;
  if (XGetWindowAttributes(display, xid, &attrs) != 0) {
    state.exists = true;
    state.viewable = attrs.map_state == IsViewable;
    Window child;
    XTranslateCoordinates(display, xid, attrs.root, 0, 0, &state.x, &state.y, &child);
    state.width = attrs.width;
    state.height = attrs.height;
  }
  XCloseDisplay(display);
  return state;
}

// Asks the window to close the way a window manager's close button does (WM_DELETE_WINDOW).
inline void sendDeleteWindow(unsigned long xid) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, xid, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

inline bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

// The web engine's exit handlers abort off the GUI thread, so a test process that made windows
// leaves without them, with gtest's verdict as its status.
class ExitWithoutHandlers : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    platform::exitNow(unit.Passed() ? 0 : 1);
  }
};
inline const bool exitListenerAdded = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ExitWithoutHandlers);
  return true;
}();

inline unsigned long hwndOf(const base::Json& event) {
  return std::stoul(event.value("hwnd", "0"));
}

// One manager with its page server, captured IPC and log, per test process.
class WindowTestBase : public ::testing::Test {
 protected:
  void start(const std::string& pageBody, int fallbackMs = 10000) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    setenv("VISTEL_TEST_SHOW_FALLBACK_MS", std::to_string(fallbackMs).c_str(), 1);
    server = std::make_unique<PageServer>(pageWith(pageBody));
    manager = std::make_unique<vistel::WindowManager>(server->port(), ipc.ipc);
  }

  void TearDown() override {
    if (!manager) return;
    manager->CloseAll();
    // Let the window threads finish before the page server and IPC go away.
    waitUntil(
        [&] {
          auto m = manager->sharedState();
          std::lock_guard lock(m->mu);
          return m->windows.empty() && m->pool.empty();
        },
        10s);
  }

  vistel::WindowRef registered(const std::string& key) {
    auto m = manager->sharedState();
    std::lock_guard lock(m->mu);
    auto it = m->windows.find(key);
    return it == m->windows.end() ? nullptr : it->second;
  }

  // A placeholder window started the way the pool starts one.
  vistel::WindowRef startPlaceholder(const std::string& name) {
    auto m = manager->sharedState();
    auto r = std::make_shared<vistel::WindowInfo>();
    r->WindowID = r->Serial = r->Placeholder = name;
    {
      std::lock_guard lock(m->mu);
      m->creating.insert(name);
    }
    vistel::startWindowThread(m, r, true);
    return r;
  }

  std::optional<base::Json> openAndWaitReady(const std::string& serial,
                                             const std::string& params = "") {
    vistel::WindowParams p;
    p.Serial = serial;
    p.WindowID = "w-" + serial;
    p.LeaseID = "lease-" + serial;
    p.Params = params;
    EXPECT_TRUE(manager->Open(p).has_value());
    return ipc.waitEvent("window_ready", 30s, serial);
  }

  LogFile log;
  CapturedIpc ipc;
  std::unique_ptr<PageServer> server;
  std::unique_ptr<vistel::WindowManager> manager;
};

}  // namespace window_test

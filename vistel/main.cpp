// vistel: the window host. Wiring only; each piece lives in vistel/host and vistel/windows.
#include <chrono>
#include <iostream>
#include <thread>

#include "base/log.h"
#include "platform/broken_pipe.h"
#include "platform/env.h"
#include "platform/process_exit.h"
#include "platform/std_streams.h"
#include "vistel/host/dispatch.h"
#include "vistel/host/host_log.h"
#include "vistel/host/http_server.h"
#include "vistel/host/ipc.h"
#include "vistel/host/window_icon.h"
#include "vistel/page/page_data.h"
#include "vistel/windows/window_manager.h"

namespace {

// Serves both ways out: it is handed to the dispatcher and is also the wait after CloseAll below.
constexpr std::chrono::milliseconds kExitPause{500};

// Windows and their threads are left to the end of the process, as the parent expects.
[[noreturn]] void endProcess(int status) {
  platform::exitNow(status);
}

}  // namespace

int main() {
  // Has to run before any input or output on the standard streams to take effect reliably.
  std::ios::sync_with_stdio(false);
  platform::ignoreBrokenPipes();
  vistel::openHostLog();
  base::logf("[Vistel] 后台进程启动 PID={}", platform::currentPid());

  // Listening comes first because the window manager needs the port, and without a server there is
  // no page to show, so failure ends the process with status 1.
  auto server = vistel::PageServer::listen();
  if (!server) {
    base::logf("[Vistel] HTTP 监听失败: {}", server.error().text());
    endProcess(1);
  }
  vistel::IPC ipc(platform::standardInput(), platform::standardOutput());
  vistel::WindowManager windows((*server)->port(), ipc);
  windows.setIconSetter(vistel::setWindowIcon);
  (*server)->serve([&windows](const std::string& key) { return windows.lookupPage(key); },
                   vistel::viewerPageHtml());
  windows.StartPoolWatcher();
  windows.StartFocusWatcher();
  // Sent only after the page server answers and both watchers are started, so a parent that waits
  // for it finds the host set up.
  ipc.SendReady();

  vistel::Dispatcher dispatcher(windows, ipc, kExitPause, [] { endProcess(0); });
  // Keeps the main thread here, handling commands one at a time, until input ends.
  ipc.ReadCommands([&dispatcher](const vistel::IPCCommand& c) { dispatcher.handle(c); });

  base::logf("[Vistel] stdin 关闭，清理退出");
  windows.CloseAll();
  // Leaves the other threads a moment to act on CloseAll before the process ends.
  std::this_thread::sleep_for(kExitPause);
  endProcess(0);
}

#include "browser_process.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "event_log.h"
#include "thread_tasks.h"
#include "web_view.h"

namespace webview2_double {
namespace {

// What one thread has in the process; only that thread touches it.
struct Members {
  std::vector<WebView*> views;
  std::map<int, std::function<void()>> environments;
};
thread_local Members members;

std::mutex mu;           // guards threads and lastToken
std::set<HWND> threads;  // the task windows of threads that have members
int lastToken = 0;

void addThisThread() {
  const HWND tasks = threadTaskWindow();
  const std::lock_guard lock(mu);
  threads.insert(tasks);
}

// On each member's thread: the views fail and close, then the environments hear of the exit.
void endHere() {
  std::vector<Ref<WebView>> views(members.views.begin(), members.views.end());
  for (const auto& view : views) {
    if (view->closed()) continue;
    view->failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    view->close();
  }
  postTask(threadTaskWindow(), [] {
    auto environments = members.environments;
    for (const auto& [token, exited] : environments) {
      if (members.environments.count(token) != 0) exited();
    }
  });
}

}  // namespace

void joinBrowserProcess(WebView* view) {
  addThisThread();
  members.views.push_back(view);
}

void leaveBrowserProcess(WebView* view) {
  std::erase(members.views, view);
}

int joinBrowserProcess(std::function<void()> exited) {
  addThisThread();
  int token = 0;
  {
    const std::lock_guard lock(mu);
    token = ++lastToken;
  }
  members.environments.emplace(token, std::move(exited));
  return token;
}

void leaveBrowserProcess(int environment) {
  members.environments.erase(environment);
}

void endBrowserProcess() {
  logEvent("browser-process-ended");
  std::set<HWND> all;
  {
    const std::lock_guard lock(mu);
    all.swap(threads);
  }
  for (const HWND tasks : all) postTask(tasks, endHere);
}

}  // namespace webview2_double

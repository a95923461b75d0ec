/*
 * Executes host commands and answers them. handle() passes a command to run(), which checks
 * required fields for some commands, calls the WindowManager and returns a Reply; handle() then
 * sends that Reply under the command's ID. Standard exceptions are turned into failed replies on
 * the way. A shutdown closes the windows first, is answered next, and ends the process last.
 */
#include "vistel/host/dispatch.h"

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "vistel/windows/placeholder_name.h"

namespace vistel {
namespace {

// Limits names generated from a count; a list given explicitly is passed on at its full length.
constexpr int64_t kMaxGeneratedPlaceholders = 10;

// The operation's failure, logged first for the commands whose failures the log records.
base::Result<void> logged(base::Result<void> outcome, const char* operation) {
  if (!outcome) base::logf("[Window] {} 失败: {}", operation, outcome.error().text());
  return outcome;
}

ShowRect rectOf(const IPCCommand& c) {
  if (!c.Rect) return {};
  return ShowRect{c.Rect->x, c.Rect->y, c.Rect->w, c.Rect->h};
}

}  // namespace

std::vector<std::string> preloadNames(const IPCCommand& command) {
  if (!command.Placeholders.empty()) return command.Placeholders;
  std::vector<std::string> names;
  // A count of 3 gives three names and 25 gives ten. Zero or a negative count gives none, since
  // the loop starts at 1.
  const int64_t n = std::min(command.Count, kMaxGeneratedPlaceholders);
  for (int64_t i = 1; i <= n; ++i) names.push_back(generatedPlaceholderName(i));
  return names;
}

Dispatcher::Dispatcher(WindowManager& windows, IPC& ipc, std::chrono::milliseconds exitPause,
                       std::function<void()> endProcess)
    : windows_(windows), ipc_(ipc), exitPause_(exitPause), endProcess_(std::move(endProcess)) {}

void Dispatcher::handle(const IPCCommand& command) {
  Reply reply;
  try {
    reply = run(command);
  } catch (const std::exception& e) {
    // The throw happened before the assignment to reply, so its data is still unset and the answer
    // carries just this error.
    reply.outcome = base::fail(std::string("内部错误: ") + e.what());
  }
  ipc_.SendResult(command.ID, reply.outcome.has_value(), std::move(reply.data),
                  reply.outcome ? "" : reply.outcome.error().text());
  // Decided by the command name and not by the outcome, so the process ends even when closing the
  // windows threw a standard exception. The reply has to be sent before this point, because
  // endProcess_ does not return.
  if (command.Cmd == "shutdown") {
    std::this_thread::sleep_for(exitPause_);
    endProcess_();
  }
}

Dispatcher::Reply Dispatcher::run(const IPCCommand& c) {
  if (c.Cmd == "open") {
    // "open" hands the page no local key or remark.
    WindowParams params;
    params.WindowID = c.WindowID;
    params.LeaseID = c.LeaseID;
    params.Serial = c.Serial;
    params.WsURL = c.WsURL;
    params.RemoteURL = c.RemoteURL;
    params.Params = c.Params;
    return {windows_.Open(std::move(params)), {}};
  }
  if (c.Cmd == "show") {
    // The rectangle, addresses, key and remark may be absent. This refusal bypasses logged(), so
    // it appears in the reply but not in the log.
    if (c.WindowID.empty() || c.LeaseID.empty() || c.Placeholder.empty() || c.Serial.empty()) {
      return {base::fail("缺少 window_id、lease_id、placeholder 或 serial"), {}};
    }
    return {logged(windows_.Show(c.WindowID, c.LeaseID, c.Placeholder, c.Serial, rectOf(c), c.WsURL,
                                 c.RemoteURL, c.Params, c.LocalKey, c.Remark),
                   "Show"),
            {}};
  }
  if (c.Cmd == "hide") {
    if (c.WindowID.empty()) return {base::fail("缺少 window_id"), {}};
    return {logged(windows_.Hide(c.WindowID, c.LeaseID), "Hide"), {}};
  }
  if (c.Cmd == "list") {
    // Starting from an explicit array makes the answer [] and not null when there are no windows.
    base::OrderedJson serials = base::OrderedJson::array();
    for (auto& serial : windows_.List()) serials.push_back(std::move(serial));
    return {{}, std::move(serials)};
  }
  // The result of Close is dropped, so the reply reports success whether or not the serial had a
  // window.
  if (c.Cmd == "close") {
    (void)windows_.Close(c.Serial);
    return {};
  }
  if (c.Cmd == "preload") {
    windows_.Preload(preloadNames(c));
    return {};
  }
  if (c.Cmd == "activate") {
    // The window ID wins when both are given; the serial is used only without one.
    return {c.WindowID.empty() ? windows_.Activate(c.Serial) : windows_.ActivateWindow(c.WindowID),
            {}};
  }
  if (c.Cmd == "shutdown") return shutdown();
  if (c.Cmd == "refresh_icons") {
    windows_.RefreshIcons();
    return {};
  }
  if (c.Cmd == "switch_serial") {
    if (c.OldSerial.empty() || c.Serial.empty())
      return {base::fail("缺少 old_serial 或 serial"), {}};
    return {logged(windows_.SwitchSerial(c.OldSerial, c.Serial), "SwitchSerial"), {}};
  }
  if (c.Cmd == "switch_session") {
    return {logged(windows_.SwitchSession(c.WindowID, c.OldLeaseID, c.LeaseID, c.Serial, c.LocalKey,
                                          c.Remark, c.WsURL, c.RemoteURL),
                   "SwitchSession"),
            {}};
  }
  // Names are compared exactly, so "Open" with a capital letter ends up here as well.
  return {base::fail("未知命令: " + c.Cmd), {}};
}

Dispatcher::Reply Dispatcher::shutdown() {
  base::logf("[Vistel] 收到 shutdown 命令");
  windows_.CloseAll();
  return {};
}

}  // namespace vistel

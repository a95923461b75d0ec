#include "updater/launcher/health_listener.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/loopback_listeners.h"
#include "platform/process.h"

namespace updater {
namespace {

// Walks up from pid through the processes that started it. A process that started before the
// root cannot descend from it, which also stops at a reused process id.
bool descendsFrom(int pid, int root, int64_t rootStart) {
  for (int depth = 0; depth < 64 && pid > 0; ++depth) {
    if (pid == root) return true;
    const auto start = platform::processStartTicks(pid);
    if (!start || *start < rootStart) return false;
    const auto parent = platform::parentProcessId(pid);
    if (!parent || *parent == pid) return false;
    pid = *parent;
  }
  return false;
}

}  // namespace

base::Result<void> requireFreeHealthPort(int port) {
  const auto listeners = platform::loopbackListeners(port);
  if (!listeners) {
    return base::failWrap(
        fmt::format("探活端口 {} 无法检查 / Health port {} cannot be checked: ", port, port),
        listeners.error());
  }
  if (listeners->empty()) return {};
  return base::fail(
      fmt::format("探活端口 {} 已被其他程序占用 / Health port {} is already in use", port, port));
}

bool healthPortServedBy(int port, int pid) {
  const auto listeners = platform::loopbackListeners(port);
  if (!listeners || listeners->empty() || pid <= 0) return false;
  const auto rootStart = platform::processStartTicks(pid);
  if (!rootStart) return false;
  return std::ranges::all_of(*listeners, [&](const platform::LoopbackListener& listener) {
    // Where the system names no owner, the port being free before the start is all there is.
    if (!listener.owners) return true;
    return !listener.owners->empty() && std::ranges::all_of(*listener.owners, [&](int owner) {
      return descendsFrom(owner, pid, *rootStart);
    });
  });
}

}  // namespace updater

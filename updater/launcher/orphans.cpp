#include "updater/launcher/orphans.h"

#include <filesystem>
#include <set>

#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/process.h"
#include "updater/procs/processes.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// A release started by a launcher stays its child (and its own helpers its grandchildren); once
// that launcher is gone the release is adopted by another process and nobody watches it.
bool supervisedByLiveLauncher(int pid) {
  constexpr int kMaxDepth = 32;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const auto parent = platform::parentProcessId(pid);
    if (!parent || *parent <= 1) return false;
    if (updaterProcessAlive(*parent)) return true;
    pid = *parent;
  }
  return false;
}

// The release that asked for an update started the updater that started us: it is waiting for
// its hand-over, not orphaned.
bool isOurAncestor(int pid) {
  constexpr int kMaxDepth = 32;
  int current = platform::currentPid();
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const auto parent = platform::parentProcessId(current);
    if (!parent || *parent <= 1) return false;
    if (*parent == pid) return true;
    current = *parent;
  }
  return false;
}

std::set<std::string> releaseFolders(const LaunchContext& ctx, const releaseState& state) {
  std::set<std::string> folders;
  auto add = [&](const std::optional<releaseRef>& ref) {
    if (!ref) return;
    const std::string dir = releaseDirPath(ctx.root, *ref);
    // A legacy release runs from the root itself, beside launchers and updaters: not ours to
    // judge by folder.
    if (base::utf8ToPath(dir).lexically_normal() == base::utf8ToPath(ctx.root).lexically_normal()) {
      return;
    }
    if (!isPathInsideDir(dir, ctx.root)) return;
    folders.insert(dir);
  };
  add(state.Current);
  add(state.Pending);
  add(state.Previous);
  return folders;
}

void stopOrphansIn(const LaunchContext& ctx, const std::string& dir) {
  const auto found = findInstallProcesses(dir);
  if (!found) {
    ctx.log.Logf("查找无人监管的版本进程失败 / Cannot look for orphaned releases: {}",
                 found.error().text());
    return;
  }
  for (const auto& process : *found) {
    if (supervisedByLiveLauncher(process.pid) || isOurAncestor(process.pid)) continue;
    ctx.log.Logf("停止无人监管的版本进程 PID={} path={} / Stopping orphaned release", process.pid,
                 process.path);
    killProcess(process.pid, ctx.log);
  }
}

}  // namespace

void stopOrphanedReleases(const LaunchContext& ctx, const releaseState& state) {
  for (const std::string& dir : releaseFolders(ctx, state)) stopOrphansIn(ctx, dir);
}

}  // namespace updater

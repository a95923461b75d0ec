/*
 * Brings a leftover recovery record into line with the release that is in fact running. The
 * running program is identified by path and version, the launcher mutex is taken where needed, and
 * the release must prove healthy before the state is rewritten with it as current. Until that save
 * the record stays as it was, so an earlier failure leaves it for another attempt.
 */
#include "updater/launcher/reconcile.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "updater/coordination/single_instance.h"
#include "updater/launcher/health.h"
#include "updater/launcher/identity.h"
#include "updater/launcher/release_process.h"
#include "updater/package/next_keys.h"
#include "updater/procs/parent_process.h"
#include "updater/procs/processes.h"
#include "updater/program/copy.h"

namespace updater {
namespace fs = std::filesystem;
namespace {

struct RunningRelease {
  releaseRef ref;
  bool newLegacy = false;  // the program in the root itself; its snapshot is made later
};

bool sameRelease(const releaseRef& a, const releaseRef& b) {
  return a.Dir == b.Dir && a.Version == b.Version && a.Legacy == b.Legacy;
}

// Root "/opt/app", dir "r2" and exe "Svc" give "/opt/app/r2/svc"; an empty dir means the root
// itself.
std::string programOf(const std::string& normalRoot, const std::string& dir,
                      const std::string& exe) {
  std::string joined = normalRoot;
  if (!dir.empty()) joined += "/" + dir;
  return normalizePathText(joined + "/" + exe);
}

base::Result<RunningRelease> identifyRunningRelease(const std::string& root,
                                                    const releaseState& state,
                                                    const updateOptions& options,
                                                    const std::string& path) {
  const std::string normalRoot = normalizeRoot(root);
  // Matched by path alone, with the version taken from the options; the health check later
  // requires the program to report that version. Dir stays empty until the snapshot exists.
  if (path == programOf(normalRoot, "", state.Exe)) {
    return RunningRelease{releaseRef{"", options.oldVersion, true}, true};
  }
  if (path == programOf(normalRoot, state.Current.Dir, state.Exe) &&
      options.oldVersion == state.Current.Version) {
    return RunningRelease{state.Current, false};
  }
  if (state.Pending && path == programOf(normalRoot, state.Pending->Dir, state.Exe) &&
      options.oldVersion == state.Pending->Version) {
    return RunningRelease{*state.Pending, false};
  }
  return base::fail(fmt::format(
      "运行进程与恢复记录不匹配，保留现场 / Running process does not match recovery state: "
      "PID={} version={} path={}",
      options.parentPid, options.oldVersion, path));
}

// The launcher mutex, unless the launcher holding it supervises exactly the running release.
base::Result<std::optional<SingleInstance>> holdLauncherMutex(const std::string& root,
                                                              const releaseState& state,
                                                              const RunningRelease& running) {
  auto guard = AcquireSingleInstance(launcherIdentity(root));
  if (guard) return std::optional<SingleInstance>(std::move(*guard));
  // An empty optional is success without the lock: its holder is taken to be supervising the
  // current release. Otherwise a busy mutex may mean a trial or recovery in progress, so the
  // request is refused.
  if (IsAlreadyRunning(guard.error()) && !running.newLegacy &&
      sameRelease(running.ref, state.Current)) {
    return std::optional<SingleInstance>();
  }
  return base::failWrap(
      "启动器仍在恢复或验证版本，请等待完成 / Launcher is still recovering or validating a "
      "release: ",
      guard.error());
}

}  // namespace

base::Result<void> reconcileRunningRelease(const std::string& root, releaseState& state,
                                           updateLogger& log, const updateOptions& options,
                                           const LauncherTimings& timings) {
  const auto parent = parentProcessId(options.parentPid);
  if (state.Exe != options.exe || !parent || !processAlive(*parent)) {
    return base::fail(
        "上次更新尚未恢复，无法确认运行中的业务进程；请停止服务后执行 --recover / Previous "
        "update needs recovery; stop the service and run --recover");
  }
  const int pid = *parent;
  const auto programPath = processExecutablePath(pid);
  if (!programPath) return std::unexpected(programPath.error());
  const std::string path = normalizeRoot(*programPath);

  auto running = identifyRunningRelease(root, state, options, path);
  if (!running) return std::unexpected(running.error());
  // Kept in this local to the end of the function, so a lock that was obtained covers the health
  // wait and the save.
  auto mutex = holdLauncherMutex(root, state, *running);
  if (!mutex) return std::unexpected(mutex.error());

  // The port and path from the options serve the probe alone; next is built from state and keeps
  // the recorded ones.
  releaseState probeState = state;
  probeState.HealthPort = int(options.healthPort);
  probeState.HealthPath = options.healthPath;
  const releaseProcess neverEnds(pid);
  if (auto healthy =
          waitReleaseHealth(neverEnds, probeState, options.oldVersion, timings.reconcileLimit,
                            timings.reconcileStable, timings.interval);
      !healthy) {
    return base::failWrap(
        "运行版本尚未恢复健康，保留恢复记录 / Running release is not healthy; recovery state "
        "retained: ",
        healthy.error());
  }
  // Asked again because the health wait takes time and a process that has ended must not be
  // recorded as current.
  if (!processAlive(pid)) {
    return base::fail("状态恢复期间业务进程退出 / Application exited during state recovery");
  }

  const auto reread = readReleaseState(root);
  if (!reread) return std::unexpected(reread.error());
  // A different Sequence, or no record at all, means the state changed since the caller read it;
  // saving now would overwrite that change.
  if (!*reread || (*reread)->Sequence != state.Sequence) {
    return base::fail("恢复状态已变化，请重试更新 / Recovery state changed; retry the update");
  }
  // Made after the checks above, so a reconciliation they refuse makes no snapshot. Its folder
  // fills in Dir before the reference is saved.
  if (running->newLegacy) {
    auto snapshot = snapshotLegacyProgram(root, state.Exe);
    if (!snapshot) {
      return base::failWrap("保存手动安装版本失败 / Cannot snapshot manual installation: ",
                            snapshot.error());
    }
    running->ref.Dir = *snapshot;
  }

  releaseState next = state;
  // With 1 as Current and 2 as Pending, a running 2 gives Current 2 and Previous 1; a running 1
  // leaves Previous as it was. Pending is dropped either way.
  if (!sameRelease(running->ref, state.Current)) next.Previous = state.Current;
  next.Current = running->ref;
  next.Pending.reset();
  if (auto saved = saveReleaseState(root, next); !saved) return std::unexpected(saved.error());
  // The pending release ran healthy and is committed here: its package's next keys count now.
  if (state.Pending && sameRelease(running->ref, *state.Pending)) {
    trustHeldNextKeys(root, running->ref.Dir, log);
  }
  // Follows the key step above, which still needs the old Pending.
  state = next;

  // The state is already saved, so a marker that cannot be written is logged and does not turn the
  // result into a failure.
  if (!next.Current.Legacy) {
    if (auto confirmed = confirmReleaseTrial(root, next.Current); !confirmed) {
      log.Logf("确认标记写入失败 / Confirmation marker failed: {}", confirmed.error().text());
    }
  }
  log.Logf(
      "已核验运行版本并恢复更新状态，原版本文件全部保留 / Reconciled healthy running release; all "
      "release files retained: version={} PID={}",
      options.oldVersion, pid);
  return {};
}

}  // namespace updater

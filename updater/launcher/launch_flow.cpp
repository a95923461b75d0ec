/*
 * Starts the current release, or tries a pending one and settles the outcome, then watches the
 * process. runTrial claims the trial, starts the pending release, waits for sustained health and
 * commits by saving the state; a failure up to and including that save goes to rollBack, which
 * stops the new release before the old one starts. The save is the turning point: a marker failure
 * after it is logged and no longer undoes the update.
 */
#include "updater/launcher/launch_flow.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "updater/launcher/health.h"
#include "updater/launcher/health_listener.h"
#include "updater/launcher/orphans.h"
#include "updater/package/next_keys.h"
#include "updater/procs/processes.h"
#include "updater/program/result_files.h"

namespace updater {
namespace fs = std::filesystem;
namespace {

LaunchOutcome exitWith(int code) {
  return LaunchOutcome{std::nullopt, code};
}

LaunchOutcome supervise(releaseProcess process) {
  return LaunchOutcome{std::move(process), 0};
}

bool trialStarted(const std::string& root, const releaseRef& release) {
  const auto exists =
      platform::pathExists(base::joinUtf8Path(releaseDirPath(root, release), ".trial-started"));
  return exists && *exists;
}

// The trial failed with `failure`: stop the new release, drop it from the state and bring the
// current release back. `started` is the trial's process, if it got that far.
LaunchOutcome rollBack(const LaunchContext& ctx, releaseState state,
                       const std::vector<std::string>& args, const base::Error& failure,
                       const std::optional<releaseProcess>& started) {
  const releaseRef current = state.Current;
  const releaseRef pending = *state.Pending;
  ctx.log.Logf("试启动失败，准备恢复旧版 / Trial failed: {}", failure.text());
  if (started) {
    // If the new release cannot be stopped, the old one is not started beside it. The state has
    // not been saved yet, so it still names the pending release.
    if (auto stopped = started->stop(ctx.timings.stopWait); !stopped) {
      writeResult(ctx.root, "failed", stopped.error().text(), current.Version, pending.Version);
      return exitWith(7);
    }
  }
  // A launcher that died during an earlier trial leaves its process running unsupervised.
  if (auto stopped = stopInstallProcesses(releaseDirPath(ctx.root, pending), ctx.log); !stopped) {
    writeResult(ctx.root, "failed", stopped.error().text(), current.Version, pending.Version);
    return exitWith(7);
  }
  state.Pending.reset();
  dropHeldNextKeys(ctx.root);
  // A failed save does not hold up the restart: the old release is started from the state in
  // memory.
  if (auto saved = saveReleaseState(ctx.root, state); !saved) {
    ctx.log.Logf("保存回退状态失败 / Cannot persist rollback: {}", saved.error().text());
  }

  stopOrphanedReleases(ctx, state);
  auto restarted = launchRelease(ctx.root, state, current, args);
  launcherTestPause("rollback-started");
  base::Result<void> health =
      restarted ? waitReleaseHealth(*restarted, state, current.Version, ctx.timings.rollbackLimit,
                                    ctx.timings.rollbackStable, ctx.timings.interval)
                : std::unexpected(restarted.error());
  if (!health) {
    writeResult(ctx.root, "failed",
                fmt::format("更新失败: {}；旧版恢复未通过健康检查 / Rollback unhealthy: {}; "
                            "release={}",
                            failure.text(), health.error().text(), current.Dir),
                current.Version, pending.Version);
    // An old release that started but did not become healthy is kept running under supervision; 7
    // is returned when it could not be started at all.
    if (!restarted) return exitWith(7);
    return supervise(*restarted);
  }
  writeResult(ctx.root, "failed",
              "更新失败，旧版已恢复并通过健康检查 / Update failed; previous release restored: " +
                  failure.text(),
              current.Version, pending.Version);
  return supervise(*restarted);
}

}  // namespace

LaunchOutcome runNormalStart(const LaunchContext& ctx, const releaseState& state,
                             const std::vector<std::string>& args) {
  // A launcher that died between the commit and the confirmation left only the start marker.
  if (trialStarted(ctx.root, state.Current)) {
    if (auto confirmed = confirmReleaseTrial(ctx.root, state.Current); !confirmed) {
      ctx.log.Logf("确认标记恢复失败: {}", confirmed.error().text());
    }
  }
  auto process = launchRelease(ctx.root, state, state.Current, args);
  if (!process) {
    ctx.log.Logf("启动正常版本失败 / Cannot start known-good release: {}", process.error().text());
    return exitWith(1);
  }
  return supervise(*process);
}

LaunchOutcome runTrial(const LaunchContext& ctx, releaseState state,
                       const std::vector<std::string>& args) {
  const releaseRef current = state.Current;
  const releaseRef pending = *state.Pending;
  std::optional<releaseProcess> process;
  // process is captured by reference: empty for failures before the launch, filled for later ones,
  // so rollBack knows whether it has a process to stop.
  auto fail = [&](const base::Error& error) { return rollBack(ctx, state, args, error, process); };

  const auto claimed = claimReleaseTrial(ctx.root, pending);
  if (!claimed) return fail(claimed.error());
  // A refused claim means a trial of this release was begun before, so it is rolled back rather
  // than started again.
  if (!*claimed) return fail(base::Error("上次试启动中断 / Previous trial was interrupted"));
  ctx.log.Logf("试启动版本 {}，保留旧版 {}", pending.Version, current.Version);
  launcherTestPause("claimed");

  // An answer already waiting on the health port would pass for the new release's.
  if (auto free = requireFreeHealthPort(state.HealthPort); !free) return fail(free.error());
  auto started = launchRelease(ctx.root, state, pending, args);
  if (!started) return fail(started.error());
  process = *started;
  launcherTestPause("started");

  const auto healthy = waitReleaseHealth(*process, state, pending.Version, ctx.timings.trialLimit,
                                         ctx.timings.trialStable, ctx.timings.interval);
  if (!healthy) return fail(healthy.error());

  // The commit is built in a copy so that a failed save can roll back from the unchanged state.
  // With 1 as Current and 2 as Pending, it saves 2 as Current, 1 as Previous and no Pending.
  releaseState committed = state;
  committed.Previous = current;
  committed.Current = pending;
  committed.Pending.reset();
  if (auto saved = saveReleaseState(ctx.root, committed); !saved) return fail(saved.error());
  // Comes after the save, so the keys held from this package count only once its release is
  // committed.
  trustHeldNextKeys(ctx.root, pending.Dir, ctx.log);
  launcherTestPause("saved");

  // Logged on failure, since the commit stands; a later normal start that finds .trial-started
  // tries the confirmation again.
  if (auto confirmed = confirmReleaseTrial(ctx.root, pending); !confirmed) {
    ctx.log.Logf("确认标记写入失败 / Confirmation marker failed: {}", confirmed.error().text());
  }
  launcherTestPause("confirmed");
  writeConfirmed(ctx.root, pending.Version, current.Version);
  writeResult(ctx.root, "success", "", current.Version, pending.Version);
  ctx.log.Logf("新版持续健康检查通过，旧版本保留在 {}", releaseDirPath(ctx.root, current));
  return supervise(*process);
}

int superviseRelease(const LaunchContext& ctx, const releaseProcess& process) {
  constexpr std::chrono::milliseconds kTick{50};
  auto watch = platform::StopSignalWatch::start();
  for (;;) {
    // Each pass waits up to 50 ms for the process, then up to 50 ms for a signal, so either is
    // noticed within about 100 ms. Without a working watch the loop waits for the process alone.
    if (process.waitDone(kTick)) break;
    if (watch && watch->wait(kTick)) {
      (void)process.stop(ctx.timings.stopWait);
      return 0;
    }
  }
  if (const auto err = process.err()) {
    ctx.log.Logf("业务进程退出 / Application exited: {}", err->text());
    return 1;
  }
  return 0;
}

}  // namespace updater

#include "updater/inplace/flow.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/quote.h"
#include "base/text_case.h"
#include "base/utf8_path.h"
#include "platform/env.h"
#include "updater/coordination/update_lock.h"
#include "updater/inplace/backup.h"
#include "updater/inplace/backup_census.h"
#include "updater/inplace/extract_update.h"
#include "updater/inplace/health_probe.h"
#include "updater/inplace/interrupted.h"
#include "updater/inplace/item_copy.h"
#include "updater/inplace/journal.h"
#include "updater/inplace/package_program.h"
#include "updater/inplace/preserve.h"
#include "updater/inplace/preserved_writes.h"
#include "updater/inplace/restore.h"
#include "updater/inplace/test_pause.h"
#include "updater/launcher/health_listener.h"
#include "updater/package/delta_rebuild.h"
#include "updater/package/manifest.h"
#include "updater/package/next_keys.h"
#include "updater/package/signature_check.h"
#include "updater/procs/maintenance.h"
#include "updater/procs/parent_process.h"
#include "updater/program/exit_codes.h"
#include "updater/program/flows.h"
#include "updater/program/lock.h"
#include "updater/program/result_files.h"
#include "updater/program/start.h"

namespace updater::inplace {
namespace {

namespace fs = std::filesystem;

// Added to log lines of failures that happen before extraction starts, while the installation is
// still as it was.
constexpr const char* kUnchanged = "（未改动任何文件）";

// One run of the transaction: the flags, the waits and what the steps learn on the way.
struct Transaction {
  updateLogger& log;
  const updateOptions& options;
  const InPlaceTimings& timings;
  // Empty until admit has passed the signature check; replace and the key update dereference it
  // without asking, so they may run only after admit let the update go on.
  std::optional<VerifiedPackage> package;  // what is read after the publisher check
  UpdateManifest manifest;
  // Used by the extraction, the rollback and the journal alike, so that unpacking and restoring
  // leave the same paths alone.
  std::vector<std::string> preserve;
  std::string backupDir;
  // Kept in memory after recordJournal wrote it, so that markStage can write the full record again
  // with just the stage changed.
  UpdateJournal journal;

  std::string oldProgram() const { return base::joinUtf8Path(options.installDir, options.exe); }
  // The path comes from the manifest, not from the options. admit compares base names only, so the
  // new program may sit in another folder than the old one.
  std::string newProgram() const { return base::joinUtf8Path(options.installDir, manifest.Exe); }

  int fail(const std::string& reason, int code) const {
    writeResult(options.installDir, "failed", reason, options.oldVersion, options.newVersion);
    return code;
  }
  void restart() const {
    restartOldVersion(oldProgram(), options.systemdService, log, timings.startCheck);
  }
  int failAndRestart(const std::string& reason, int code) const {
    writeResult(options.installDir, "failed", reason, options.oldVersion, options.newVersion);
    restart();
    return code;
  }
  // Journals the stage for a run that has to complete this one; a stage that cannot be
  // recorded leaves the earlier one, which completes it the same way.
  bool markStage(const char* stage) {
    journal.stage = stage;
    if (auto written = writeJournal(options.installDir, journal); !written) {
      log.Logf("[警告] 更新记录写入失败 / Journal write failed: {}", written.error().text());
      return false;
    }
    return true;
  }
  // The installation is whole again: nothing is left for a later run to complete.
  bool finishJournal() const {
    if (auto removed = removeJournal(options.installDir); !removed) {
      log.Logf("[警告] 删除更新记录失败 / Cannot remove journal: {}", removed.error().text());
      return false;
    }
    return true;
  }
  // The installation is whole again (marked: the journal says so, as the new version when
  // committed): the backup goes, and then the journal, which names it until it is gone. A journal
  // that cannot say so goes first instead, so that no later run restores from a half-removed
  // backup; one that cannot go keeps the backup too, as a journal without its backup would stop
  // every later run.
  void dropBackup(bool marked, bool committed) {
    if (!marked && !finishJournal()) {
      if (committed) log.Logf("[警告] 保留备份 {} / Backup kept", backupDir);
      return;
    }
    if (auto removed = removeOwnTree(backupDir); !removed) {
      if (committed) {
        log.Logf("[警告] 清理备份失败（不影响更新结果）: {}", removed.error().text());
      } else {
        log.Logf("[警告] 清理备份失败（不影响回滚结果） / Cannot remove backup: {}",
                 removed.error().text());
      }
    }
    if (marked) finishJournal();
  }
  base::Result<void> rollback() {
    markStage(kStageRollingBack);
    auto restored = restoreBackupSafely(backupDir, options.installDir, preserve, log, timings.waits,
                                        timings.retry);
    // What reached a preserved item under another name goes back too, while the backup is there.
    if (restored) {
      restored = restoreTouchedPreserved(backupDir, options.installDir, journal.touchedPreserved,
                                         timings.retry);
    }
    // Restored whole, the backup has done its work; every retry of a bad package would keep
    // another one otherwise. A journal that stays still needs it.
    if (restored) dropBackup(markStage(kStageRolledBack), false);
    return restored;
  }
};

std::string bracketed(const std::vector<std::string>& list) {
  return fmt::format("[{}]", fmt::join(list, " "));
}

// A port given by the caller wins over the manifest: option 0 with manifest 8080 gives 8080. When
// both are 0 the answer is 0, and replace skips the probe.
int64_t healthPort(const Transaction& t) {
  return t.options.healthPort != 0 ? t.options.healthPort : t.manifest.HealthPort;
}

std::string healthPath(const Transaction& t) {
  if (!t.options.healthPath.empty()) return t.options.healthPath;
  if (!t.manifest.HealthPath.empty()) return t.manifest.HealthPath;
  return "/api/health";
}

// Starts the new version, once nothing else listens on its health port: an answer waiting there
// would pass for the new version's.
base::Result<int> startOnFreePort(const Transaction& t) {
  if (const int64_t port = healthPort(t); port >= 1) {
    if (auto free = requireFreeHealthPort(int(port)); !free) return std::unexpected(free.error());
  }
  return startVersion(t.newProgram(), t.options.oldVersion, t.options.systemdService, t.log,
                      t.timings.startCheck);
}

// Steps before any file changes; answers an exit code to stop with, or nothing to go on.
std::optional<int> admit(Transaction& t) {
  const updateOptions& o = t.options;
  if (!o.systemdService.empty()) {
    t.log.Logf("由 systemd 托管更新，正在停止服务 {}", o.systemdService);
    // No service manager to ask here: the stop is refused before anything changes.
    const std::string error = "Windows 不支持 systemd 服务 " + base::quoted(o.systemdService);
    t.log.Logf("[失败] 停止 systemd 服务失败: {}{}", error, kUnchanged);
    return t.fail("停止 systemd 服务失败: " + error, kExitSystemdUnsupported);
  }
  if (o.parentPid > 0) {
    t.log.Logf("等待旧版主程序退出 PID={}", o.parentPid);
    if (auto gone = awaitParentExit(o.parentPid, o.installDir, t.timings.parentGraceful,
                                    t.timings.parentForced, t.log, t.timings.waits);
        !gone) {
      t.log.Logf("[失败] {}{}", gone.error().text(), kUnchanged);
      t.fail(gone.error().text(), kExitParentStillRunning);
      if (parentProcessGone(o.parentPid)) t.restart();
      return kExitParentStillRunning;
    }
    t.log.line("旧版主程序已退出，开始替换文件");
  }
  if (IsUpdateLocked(o.installDir)) {
    t.log.Logf("[拒绝] 安装目录 {} 受更新保护（存在 {} 文件），已中止更新，未改动任何文件",
               o.installDir, ".update-locked");
    return t.failAndRestart("目录受更新保护，已阻止", kExitUpdateProtected);
  }
  if (auto port = checkHealthPort(o.healthPort); !port) {
    t.log.Logf("[失败] {}{}", port.error().text(), kUnchanged);
    return t.failAndRestart(port.error().text(), kExitPackageRejected);
  }
  auto verified = checkPackageSignature(o.installDir, o.zipPath, t.log);
  if (!verified) {
    t.log.Logf("[失败] {}{}", verified.error().text(), kUnchanged);
    return t.failAndRestart(verified.error().text(), kExitPackageRejected);
  }
  // A delta becomes the full package it equals here; everything after reads that one.
  auto resolved = resolveDeltaPackage(
      std::move(*verified),
      [&]() -> base::Result<DeltaBase> {
        return DeltaBase{o.installDir, o.oldVersion};
      },
      t.log);
  if (!resolved) {
    t.log.Logf("[失败] {}{}", resolved.error().text(), kUnchanged);
    return t.failAndRestart(resolved.error().text(), kExitPackageRejected);
  }
  t.package.emplace(std::move(*resolved));
  inPlaceTestPause("package-ready");
  auto manifest = loadManifestFromZip(t.package->zip());
  if (!manifest) {
    t.log.Logf("[失败] zip 校验失败: {}{}", manifest.error().text(), kUnchanged);
    return t.failAndRestart("zip校验失败: " + manifest.error().text(), kExitPackageRejected);
  }
  t.manifest = std::move(*manifest);
  t.log.Logf("manifest: exe={} preserve={} health={}{}", t.manifest.Exe,
             bracketed(t.manifest.Preserve), t.manifest.HealthPort, t.manifest.HealthPath);
  // The program started after the update must be the package's own, in the installation.
  if (!isBareFileName(t.manifest.Exe)) {
    const std::string message = fmt::format(
        "更新包程序必须是安装目录内的文件名: {} / Package executable must be a file name in the "
        "installation: {}",
        t.manifest.Exe, t.manifest.Exe);
    t.log.Logf("[失败] {}{}", message, kUnchanged);
    return t.failAndRestart(message, kExitPackageRejected);
  }
  if (!base::equalFoldUnicode(baseName(t.manifest.Exe), baseName(o.exe))) {
    const std::string message =
        fmt::format("更新包平台不匹配: 当前程序={}，更新包程序={}", o.exe, t.manifest.Exe);
    t.log.Logf("[失败] {}{}", message, kUnchanged);
    return t.failAndRestart(message, kExitPackageRejected);
  }
  // An older package, signed or not, must not install under the version the caller asked for.
  if (t.manifest.Version != o.newVersion) {
    const std::string message = fmt::format(
        "更新包版本不匹配: 期望版本={}，更新包版本={} / Package version mismatch: "
        "expected {}, package has {}",
        o.newVersion, t.manifest.Version, o.newVersion, t.manifest.Version);
    t.log.Logf("[失败] {}{}", message, kUnchanged);
    return t.failAndRestart(message, kExitPackageRejected);
  }
  t.preserve = updatePreserveList(t.manifest.Exe, t.manifest.Preserve);
  if (auto held = checkPackageProgram(t.package->zip(), t.manifest.Exe, t.preserve); !held) {
    t.log.Logf("[失败] {}{}", held.error().text(), kUnchanged);
    return t.failAndRestart(held.error().text(), kExitPackageRejected);
  }
  if (auto stopped = stopInstallProcesses(o.installDir, t.log, t.timings.waits); !stopped) {
    t.log.Logf("[失败] 安装目录内残留进程无法停止: {}{}", stopped.error().text(), kUnchanged);
    return t.failAndRestart("残留进程无法停止: " + stopped.error().text(), kExitMaintenanceFailed);
  }
  return std::nullopt;
}

// A file about to be written onto a preserved item under another name: the journal records the
// item first, so that any restore, also after a crash, puts it back from the backup.
base::Result<void> noteLanding(Transaction& t, const PreservedLandings& landings,
                               const std::string& target) {
  const auto item = landings.of(target);
  if (!item) return {};
  auto& touched = t.journal.touchedPreserved;
  if (std::find(touched.begin(), touched.end(), *item) != touched.end()) return {};
  touched.push_back(*item);
  t.log.Logf(
      "[警告] 更新包文件 {} 写到保留路径 {}，失败时从备份恢复 / Package file reaches "
      "preserved path {}, put back from the backup on failure",
      target, *item, *item);
  return writeJournal(t.options.installDir, t.journal);
}

// Unpacks, starts and probes the new version, rolling back on failure; answers the exit code
// of a failure, or nothing once the new version runs healthy.
std::optional<int> replace(Transaction& t) {
  const std::string& backup = t.backupDir;
  const PreservedLandings landings(t.options.installDir, t.preserve);
  auto extracted = extractUpdatePackage(
      t.package->zip(), t.options.installDir, t.preserve, t.log, t.timings,
      [&](const std::string& target) { return noteLanding(t, landings, target); });
  if (!extracted.status) {
    const std::string e = extracted.status.error().text();
    t.log.Logf("[失败] 解压失败: {}，开始回滚", e);
    if (auto restored = t.rollback(); !restored) {
      const std::string r = restored.error().text();
      t.log.Logf("[严重] 回滚也失败: {}，保留备份 {} 等待人工处理", r, backup);
      return t.fail(fmt::format("解压失败: {}；回滚失败: {}；备份保留在 {}", e, r, backup),
                    kExitRestoreFailed);
    }
    return t.failAndRestart("解压失败已回滚: " + e, kExitExtractFailed);
  }
  t.log.Logf("已解压 {} 个文件", extracted.files);
  t.markStage(kStageStarting);
  inPlaceTestPause("extracted");

  const auto pid = startOnFreePort(t);
  if (!pid) {
    const std::string e = pid.error().text();
    t.log.Logf("[失败] 启动新版失败: {}，开始回滚", e);
    if (auto restored = t.rollback(); !restored) {
      const std::string r = restored.error().text();
      t.log.Logf("[严重] 回滚也失败: {}", r);
      return t.fail(fmt::format("启动失败: {}；回滚失败: {}；备份保留在 {}", e, r, backup),
                    kExitRestoreFailed);
    }
    return t.failAndRestart("启动失败已回滚: " + e, kExitStartFailed);
  }
  t.log.Logf("新版已启动 PID={}", *pid);
  inPlaceTestPause("started");

  const int64_t port = healthPort(t);
  if (port < 1) {
    t.log.line("未配置探活端口，跳过探活（认为启动即成功）");
    return std::nullopt;
  }
  if (probeHealth(port, healthPath(t), t.timings.probeLimit, t.timings.probeInterval,
                  {*pid, t.options.newVersion}, t.log)) {
    t.log.line("探活成功，新版正常运行");
    return std::nullopt;
  }
  t.log.line("[失败] 探活超时，回滚到旧版");
  stopVersion(*pid, t.options.systemdService, t.log, t.timings.waits);
  if (auto restored = t.rollback(); !restored) {
    const std::string r = restored.error().text();
    t.log.Logf("[严重] 回滚失败: {}，保留备份", r);
    return t.fail(fmt::format("探活失败；回滚失败: {}；备份保留在 {}", r, backup),
                  kExitRestoreFailed);
  }
  return t.failAndRestart("探活超时已回滚旧版", kExitHealthFailed);
}

// Names the backup in the journal before its first byte, so that a run killed while it is
// written leaves nothing that a later run does not find and remove.
base::Result<void> recordBackupStart(Transaction& t, const std::string& backupDir) {
  t.backupDir = backupDir;
  t.journal = UpdateJournal{.backup = backupDir,
                            .oldVersion = t.options.oldVersion,
                            .newVersion = t.options.newVersion,
                            .stage = kStageBackingUp,
                            .pid = platform::currentPid(),
                            .preserve = t.preserve};
  return writeJournal(t.options.installDir, t.journal);
}

// Records the transaction before the first change to the installation: the backup, how much it
// holds and what a restore must keep.
base::Result<void> recordJournal(Transaction& t) {
  const auto census = takeBackupCensus(t.backupDir);
  if (!census) return std::unexpected(census.error());
  t.journal.stage = kStageExtracting;
  t.journal.backupEntries = census->entries;
  t.journal.backupBytes = census->bytes;
  return writeJournal(t.options.installDir, t.journal);
}

int runTransaction(Transaction& t) {
  const updateOptions& o = t.options;
  t.log.Logf("==== 开始更新 {} → {} ====", o.oldVersion, o.newVersion);
  t.log.Logf("zip={} install-dir={} exe={} health=http://127.0.0.1:{}{}", o.zipPath, o.installDir,
             o.exe, o.healthPort, o.healthPath);
  if (const auto stop = admit(t)) return *stop;

  auto backup = backupInstall(o.installDir, t.log, t.timings.retry,
                              [&](const std::string& dir) { return recordBackupStart(t, dir); });
  if (!backup) {
    // The backup removed itself; a journal naming it goes too.
    if (!t.backupDir.empty()) t.finishJournal();
    t.log.Logf("[失败] 备份失败: {}{}", backup.error().text(), kUnchanged);
    return t.failAndRestart("备份失败: " + backup.error().text(), kExitBackupFailed);
  }
  t.log.Logf("已备份到 {}", t.backupDir);
  if (auto recorded = recordJournal(t); !recorded) {
    const std::string e = recorded.error().text();
    t.log.Logf("[失败] 更新记录写入失败: {}{}", e, kUnchanged);
    if (removeOwnTree(t.backupDir)) t.finishJournal();
    return t.failAndRestart("更新记录写入失败: " + e, kExitBackupFailed);
  }

  if (const auto failed = replace(t)) return *failed;

  // Committed before anything else changes: a run stopped from here on keeps the new version.
  const bool committed = t.markStage(kStageCommitted);
  // Only an update that verified and then came up healthy may change whom the installation trusts.
  if (t.package->checked()) {
    trustNextKeys(o.installDir, packageNextKeys(t.package->zip(), t.log), t.log);
  }
  writeConfirmed(o.installDir, o.newVersion, o.oldVersion);
  t.dropBackup(committed, true);
  writeResult(o.installDir, "success", "", o.oldVersion, o.newVersion);
  t.log.line("==== 更新完成 ====");
  return kExitSuccess;
}

}  // namespace

int runInPlaceFlow(updateLogger& log, const updateOptions& options, const InPlaceTimings& timings) {
  auto lock = acquireLock(options.installDir);
  if (!lock) {
    log.Logf("已有一个 updater 在运行，退出: {}", lock.error().text());
    return kExitLockHeld;
  }
  auto maintenance = beginInstallMaintenance(options.installDir);
  if (!maintenance) {
    lock->Release();
    const std::string error = maintenance.error().text();
    log.Logf("[失败] 无法进入安装维护状态: {}{}", error, kUnchanged);
    writeResult(options.installDir, "failed", "无法进入安装维护状态: " + error, options.oldVersion,
                options.newVersion);
    return kExitMaintenanceFailed;
  }
  // Every way out lets go of the lock first, then of the marker.
  struct Release {
    fileLock& lock;
    const maintenanceRelease& maintenance;
    ~Release() {
      lock.Release();
      maintenance.release();
    }
  } release{*lock, *maintenance};
  removeStrayTemporaries(options.installDir, log);
  if (const auto stop = completeInterruptedUpdate(options.installDir, log, timings)) return *stop;
  Transaction transaction{log, options, timings, {}, {}, {}, {}, {}};
  return runTransaction(transaction);
}

}  // namespace updater::inplace

namespace updater {

int runInPlaceUpdate(updateLogger& log, const updateOptions& options) {
  return inplace::runInPlaceFlow(log, options, inplace::inPlaceTimings());
}

}  // namespace updater

/*
 * Finishes what a stopped in-place update left behind, steered by the stage in its journal. Stages
 * at which the installation is whole go to finishRemoval, which records the outcome and clears up;
 * the other stages go through a check of the backup and then restoreFrom. Both paths end in
 * removeBackupAndJournal, and both write the result file before the journal goes, so a run stopped
 * in between finds the journal and repeats the work. An empty answer means the caller may go on, a
 * value is the exit code to stop with. The repair command wraps this in the lock and the
 * maintenance marker.
 */
#include "updater/inplace/interrupted.h"

#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "updater/coordination/atomic_file.h"
#include "updater/inplace/backup_census.h"
#include "updater/inplace/item_copy.h"
#include "updater/inplace/journal.h"
#include "updater/inplace/preserved_writes.h"
#include "updater/inplace/restore.h"
#include "updater/package/trusted_keys.h"
#include "updater/procs/maintenance.h"
#include "updater/program/exit_codes.h"
#include "updater/program/flows.h"
#include "updater/program/lock.h"
#include "updater/program/result_files.h"

namespace updater::inplace {
namespace {

constexpr const char* kUnchanged = "（未改动任何文件）/ nothing changed";

// Stages at which the installation is whole: only the backup is left to remove.
bool isWholeStage(const std::string& stage) {
  // "extracting", "starting" and "rolling-back" answer false, which sends the journal to a
  // restore.
  return stage == kStageBackingUp || stage == kStageCommitted || stage == kStageRolledBack;
}

int refuse(updateLogger& log, const std::string& why) {
  log.Logf("[失败] 无法完成中断的更新 / Cannot complete interrupted update: {}{}", why, kUnchanged);
  return kExitRestoreFailed;
}

// Removes the journal's backup, then the journal, which names the backup until it is gone. A
// journal still at a restoring stage (its rewrite failed) goes first instead: no later run may
// restore from a half-removed backup.
std::optional<int> removeBackupAndJournal(const std::string& installDir,
                                          const UpdateJournal& journal, updateLogger& log) {
  const auto dropJournal = [&] {
    auto removed = removeJournal(installDir);
    if (!removed) {
      log.Logf("[警告] 删除更新记录失败 / Cannot remove journal: {}", removed.error().text());
    }
    return bool(removed);
  };
  const bool restoring = !isWholeStage(journal.stage);
  // If the journal cannot be removed here, the backup has not been touched yet, so the next run
  // can restore from it again.
  if (restoring && !dropJournal()) return kExitRestoreFailed;
  log.Logf("删除遗留备份 {} / Removing leftover backup", journal.backup);
  // A failure here is logged and no more: the journal is still removed below, and what remains of
  // the backup is then named by no journal.
  if (auto removed = removeOwnTree(journal.backup); !removed) {
    log.Logf("[警告] 清理备份失败（不影响恢复结果） / Cannot remove backup: {}",
             removed.error().text());
  }
  // The installation is already whole at this point, yet the run stops with an error because the
  // journal would be found again; the next run then takes the finishRemoval path.
  if (!restoring && !dropJournal()) return kExitRestoreFailed;
  return std::nullopt;
}

std::string interruptedReason(const UpdateJournal& journal) {
  return "更新被中断（阶段 " + journal.stage + "），已从备份恢复旧版 / Interrupted update " +
         "rolled back from " + journal.backup;
}

std::optional<int> restoreFrom(const std::string& installDir, const UpdateJournal& journal,
                               updateLogger& log, const InPlaceTimings& timings) {
  // The preserve list keeps its paths out of this restore, so the preserved items that the update
  // did write to need the second step below.
  auto restored = restoreBackupSafely(journal.backup, installDir, journal.preserve, log,
                                      timings.waits, timings.retry);
  if (restored) {
    restored = restoreTouchedPreserved(journal.backup, installDir, journal.touchedPreserved,
                                       timings.retry);
  }
  if (!restored) {
    const std::string e = restored.error().text();
    log.Logf("[严重] 恢复中断的更新失败: {}，保留备份 {} / Restore failed, backup kept", e,
             journal.backup);
    // Returning from here leaves the journal at its restoring stage, so a later run tries the same
    // restore again.
    writeResult(installDir, "failed", "中断的更新恢复失败: " + e + "；备份保留在 " + journal.backup,
                journal.oldVersion, journal.newVersion);
    return kExitRestoreFailed;
  }
  writeResult(installDir, "failed", interruptedReason(journal), journal.oldVersion,
              journal.newVersion);
  // From here on the backup is no longer needed. Recording that on disk before deleting it means a
  // run killed halfway through the deletion is followed by finishRemoval, not by a restore from a
  // partial backup.
  UpdateJournal whole = journal;
  whole.stage = kStageRolledBack;
  // The copy in memory must match the file: if the rewrite fails with "rolling-back" still on
  // disk, the old stage is put back so that removeBackupAndJournal deletes the journal first.
  if (!writeJournal(installDir, whole)) whole.stage = journal.stage;
  if (const auto stop = removeBackupAndJournal(installDir, whole, log)) return stop;
  log.Logf("已从备份恢复中断的更新 {} → {} / Interrupted update restored to {}", journal.oldVersion,
           journal.newVersion, journal.oldVersion);
  return std::nullopt;
}

// The installation was whole when the run stopped: what is left is its backup, and the result
// that run may not have written.
std::optional<int> finishRemoval(const std::string& installDir, const UpdateJournal& journal,
                                 updateLogger& log) {
  // A committed journal means the new version stays, so it is confirmed and reported as a success;
  // the other two stages report a failure because the old version is what remains.
  if (journal.stage == kStageCommitted) {
    writeConfirmed(installDir, journal.newVersion, journal.oldVersion);
    writeResult(installDir, "success", "", journal.oldVersion, journal.newVersion);
  } else if (journal.stage == kStageRolledBack) {
    writeResult(installDir, "failed", interruptedReason(journal), journal.oldVersion,
                journal.newVersion);
  } else {
    writeResult(installDir, "failed",
                "更新被中断（阶段 " + journal.stage + "），安装目录未改动 / Interrupted update " +
                    "changed nothing",
                journal.oldVersion, journal.newVersion);
  }
  if (const auto stop = removeBackupAndJournal(installDir, journal, log)) return stop;
  if (journal.stage == kStageCommitted) {
    log.Logf("中断的更新已完成 {} → {} / Interrupted update had completed", journal.oldVersion,
             journal.newVersion);
  } else if (journal.stage == kStageRolledBack) {
    log.Logf("已从备份恢复中断的更新 {} → {} / Interrupted update restored to {}",
             journal.oldVersion, journal.newVersion, journal.oldVersion);
  } else {
    log.Logf("中断的更新未改动安装目录 {} → {} / Interrupted update had changed nothing",
             journal.oldVersion, journal.newVersion);
  }
  return std::nullopt;
}

}  // namespace

void removeStrayTemporaries(const std::string& installDir, updateLogger& log) {
  for (const std::string& dir : {installDir, base::joinUtf8Path(installDir, kTrustedKeysFolder)}) {
    const auto names = platform::listNames(dir);
    // A folder that cannot be listed, such as a missing keys folder, is passed over and the other
    // one is still searched.
    if (!names) continue;
    for (const std::string& name : *names) {
      if (!name.starts_with(kAtomicWritePrefix)) continue;
      const std::string path = base::joinUtf8Path(dir, name);
      // A file that cannot be removed is left without a message and does not stop the recovery.
      if (platform::removePath(path)) {
        log.Logf("已删除遗留的临时文件 {} / Stray temporary file removed", path);
      }
    }
  }
}

std::optional<int> completeInterruptedUpdate(const std::string& installDir, updateLogger& log,
                                             const InPlaceTimings& timings) {
  const auto read = readJournal(installDir);
  // An unreadable journal stops the run, as it may describe a half-changed installation; an absent
  // one, tested next, lets the caller continue.
  if (!read) return refuse(log, read.error().text());
  if (!*read) return std::nullopt;
  const UpdateJournal& journal = **read;
  log.Logf("发现中断的更新 {} → {}（阶段 {}），备份 {} / Interrupted update found",
           journal.oldVersion, journal.newVersion, journal.stage, journal.backup);
  // This must come before the backup check: a run stopped while backing up can leave a partial
  // backup, which would be refused although the installation needs nothing from it.
  if (isWholeStage(journal.stage)) return finishRemoval(installDir, journal, log);
  // The lock is ours, so no other updater works on this installation: whichever process the
  // journal's pid names now (after a restart, even this one), its writer has ended.
  if (auto whole = checkBackupWhole(journal.backup, {journal.backupEntries, journal.backupBytes});
      !whole) {
    // Stopping here comes before the first change to the installation, so the message that nothing
    // was changed holds.
    return refuse(log, whole.error().text());
  }
  log.Logf("开始从备份恢复 {} / Restoring from backup", journal.backup);
  return restoreFrom(installDir, journal, log, timings);
}

int runRecoverInterruptedCommand(const std::string& installDir, updateLogger& log,
                                 const InPlaceTimings& timings) {
  auto lock = acquireLock(installDir);
  if (!lock) {
    log.Logf("已有一个 updater 在运行，退出: {}", lock.error().text());
    return kExitLockHeld;
  }
  auto maintenance = beginInstallMaintenance(installDir);
  if (!maintenance) {
    // The lock was taken first, so this early exit has to give it back.
    lock->Release();
    log.Logf("[失败] 无法进入安装维护状态: {}{}", maintenance.error().text(), kUnchanged);
    return kExitMaintenanceFailed;
  }
  removeStrayTemporaries(installDir, log);
  // Looked up before the recovery, which removes the journal: afterwards a repaired installation
  // and one that was never interrupted would look the same.
  const auto found = platform::pathExists(journalPath(installDir));
  std::optional<int> stop = completeInterruptedUpdate(installDir, log, timings);
  lock->Release();
  maintenance->release();
  if (stop) return *stop;
  // Said only when the lookup worked and found no file; a failed lookup gives no such message.
  if (found && !*found) log.line("未发现中断的更新，无需恢复 / No interrupted update found");
  return kExitSuccess;
}

}  // namespace updater::inplace

namespace updater {

int runInterruptedRecovery(updateLogger& log, const std::string& installDir) {
  return inplace::runRecoverInterruptedCommand(installDir, log, inplace::inPlaceTimings());
}

}  // namespace updater

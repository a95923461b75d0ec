/*
 * Finishes an in-place update whose run ended early by restoring the backup its journal names.
 * completeInterruptedUpdate serves the normal update flow, which goes on when it answers nothing,
 * and the repair command, which turns that into success. The journal and the backup's census are
 * checked before a file is touched, and the journal is removed before the backup.
 */
#include "updater/inplace/interrupted.h"

#include "platform/files.h"
#include "updater/inplace/backup_census.h"
#include "updater/inplace/item_copy.h"
#include "updater/inplace/journal.h"
#include "updater/inplace/restore.h"
#include "updater/procs/maintenance.h"
#include "updater/program/exit_codes.h"
#include "updater/program/flows.h"
#include "updater/program/lock.h"
#include "updater/program/result_files.h"

namespace updater::inplace {
namespace {

constexpr const char* kUnchanged = "（未改动任何文件）/ nothing changed";

// For the cases found before the restore begins. No result file is written; the reason goes to the
// log.
int refuse(updateLogger& log, const std::string& why) {
  log.Logf("[失败] 无法完成中断的更新 / Cannot complete interrupted update: {}{}", why, kUnchanged);
  return kExitRestoreFailed;
}

std::optional<int> restoreFrom(const std::string& installDir, const UpdateJournal& journal,
                               updateLogger& log, const InPlaceTimings& timings) {
  if (auto restored = restoreBackupSafely(journal.backup, installDir, journal.preserve, log,
                                          timings.waits, timings.retry);
      !restored) {
    const std::string e = restored.error().text();
    log.Logf("[严重] 恢复中断的更新失败: {}，保留备份 {} / Restore failed, backup kept", e,
             journal.backup);
    writeResult(installDir, "failed", "中断的更新恢复失败: " + e + "；备份保留在 " + journal.backup,
                journal.oldVersion, journal.newVersion);
    return kExitRestoreFailed;
  }
  // Recorded as failed although the restore worked, because the update itself did not take place.
  writeResult(installDir, "failed",
              "更新被中断（阶段 " + journal.stage + "），已从备份恢复旧版 / Interrupted update " +
                  "rolled back from " + journal.backup,
              journal.oldVersion, journal.newVersion);
  // A journal that stays would be found again by the next run, which then needs the backup. So
  // this stops here and leaves the backup in place.
  if (auto removed = removeJournal(installDir); !removed) {
    log.Logf("[警告] 删除更新记录失败 / Cannot remove journal: {}", removed.error().text());
    return kExitRestoreFailed;
  }
  // With the journal gone, a leftover folder costs just disk space, so this is a warning and the
  // caller goes on.
  if (auto removed = removeOwnTree(journal.backup); !removed) {
    log.Logf("[警告] 清理备份失败（不影响恢复结果） / Cannot remove backup: {}",
             removed.error().text());
  }
  log.Logf("已从备份恢复中断的更新 {} → {} / Interrupted update restored to {}", journal.oldVersion,
           journal.newVersion, journal.oldVersion);
  return std::nullopt;
}

}  // namespace

std::optional<int> completeInterruptedUpdate(const std::string& installDir, updateLogger& log,
                                             const InPlaceTimings& timings) {
  const auto read = readJournal(installDir);
  // An unreadable journal stops the run, while a missing one, checked next, means there is nothing
  // to complete. Treating the first like the second would start an update on a half-changed
  // installation.
  if (!read) return refuse(log, read.error().text());
  if (!*read) return std::nullopt;
  const UpdateJournal& journal = **read;
  log.Logf("发现中断的更新 {} → {}（阶段 {}），备份 {} / Interrupted update found",
           journal.oldVersion, journal.newVersion, journal.stage, journal.backup);
  // The lock is ours, so no other updater works on this installation: whichever process the
  // journal's pid names now (after a restart, even this one), its writer has ended.
  if (auto whole = checkBackupWhole(journal.backup, {journal.backupEntries, journal.backupBytes});
      !whole) {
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
  // Same order as the update flow: lock, then marker, and both released in that order.
  auto maintenance = beginInstallMaintenance(installDir);
  if (!maintenance) {
    lock->Release();
    log.Logf("[失败] 无法进入安装维护状态: {}{}", maintenance.error().text(), kUnchanged);
    return kExitMaintenanceFailed;
  }
  // Looked up beforehand, because a successful recovery removes the journal and both cases then
  // answer nothing.
  const auto found = platform::pathExists(journalPath(installDir));
  std::optional<int> stop = completeInterruptedUpdate(installDir, log, timings);
  lock->Release();
  maintenance->release();
  if (stop) return *stop;
  // The message appears only if the lookup worked and found no journal; a failed lookup stays
  // silent rather than claim that nothing was there.
  if (found && !*found) log.line("未发现中断的更新，无需恢复 / No interrupted update found");
  return kExitSuccess;
}

}  // namespace updater::inplace

namespace updater {

int runInterruptedRecovery(updateLogger& log, const std::string& installDir) {
  return inplace::runRecoverInterruptedCommand(installDir, log, inplace::inPlaceTimings());
}

}  // namespace updater

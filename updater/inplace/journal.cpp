/*
 * Stores the update's progress as a JSON file at the top of the installation and reads it back
 * strictly. Writing goes from encodeJournal through an atomic file write; reading goes through
 * decodeJournal, which rejects a damaged record instead of returning a partly filled one. Callers
 * therefore meet three outcomes: a checked journal, no journal, or an error that must not be taken
 * for "no journal".
 */
#include "updater/inplace/journal.h"

#include <filesystem>

#include "base/json.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "updater/coordination/atomic_file.h"

namespace updater::inplace {
namespace {

namespace fs = std::filesystem;

// A stage added to the header has to be listed here too, or journals that carry it are rejected on
// reading.
bool knownStage(const std::string& stage) {
  for (const char* known : {kStageBackingUp, kStageExtracting, kStageStarting, kStageRollingBack,
                            kStageCommitted, kStageRolledBack}) {
    if (stage == known) return true;
  }
  return false;
}

base::Result<void> checkWhole(const UpdateJournal& j) {
  // JSON text can carry a NUL character, and system calls end a path there: "/b\0x" would act on
  // "/b". A relative path would depend on the current folder of whichever run reads it.
  if (j.backup.empty() || !base::utf8ToPath(j.backup).is_absolute() ||
      j.backup.find('\0') != std::string::npos) {
    return base::fail("更新记录中的备份路径无效 / Journal names no valid backup");
  }
  if (!knownStage(j.stage)) return base::fail("更新记录的阶段未知 / Unknown journal stage");
  // Zero passes, as the fields start out at zero.
  if (j.backupEntries < 0 || j.backupBytes < 0 || j.pid < 0) {
    return base::fail("更新记录的计数无效 / Journal counts are invalid");
  }
  return {};
}

}  // namespace

// The key names must stay the same as those decodeJournal asks for, since a later run reads this
// file.
std::string encodeJournal(const UpdateJournal& j) {
  base::OrderedJson out;
  out["backup"] = j.backup;
  out["old_version"] = j.oldVersion;
  out["new_version"] = j.newVersion;
  out["stage"] = j.stage;
  out["pid"] = j.pid;
  out["preserve"] = j.preserve;
  out["backup_entries"] = j.backupEntries;
  out["backup_bytes"] = j.backupBytes;
  out["touched_preserved"] = j.touchedPreserved;
  return base::encodeJson(out, 2) + "\n";
}

base::Result<UpdateJournal> decodeJournal(std::string_view text) {
  const auto parsed = base::parseJson(text);
  if (!parsed) return base::failWrap("更新记录无法解析 / Journal unreadable: ", parsed.error());
  if (!parsed->is_object()) return base::fail("更新记录无法解析 / Journal unreadable");
  auto reader = base::JsonFieldReader::of(*parsed);
  if (!reader) return std::unexpected(reader.error());
  UpdateJournal j;
  // The list is built in full before the loop starts, so every field is read and the first failure
  // in this order is the one reported.
  for (auto field : {reader->text("backup", j.backup), reader->text("old_version", j.oldVersion),
                     reader->text("new_version", j.newVersion), reader->text("stage", j.stage),
                     reader->integer("pid", j.pid), reader->textList("preserve", j.preserve),
                     reader->integer("backup_entries", j.backupEntries),
                     reader->integer("backup_bytes", j.backupBytes),
                     reader->textList("touched_preserved", j.touchedPreserved)}) {
    if (!field) return base::failWrap("更新记录无法解析 / Journal unreadable: ", field.error());
  }
  if (auto whole = checkWhole(j); !whole) return std::unexpected(whole.error());
  return j;
}

std::string journalPath(const std::string& installDir) {
  return base::joinUtf8Path(installDir, kJournalName);
}

base::Result<std::optional<UpdateJournal>> readJournal(const std::string& installDir) {
  const std::string path = journalPath(installDir);
  const auto text = platform::readFile(path);
  if (!text) {
    // Only a missing file counts as no journal. A denied or failed read stays an error, so an
    // interrupted update is not passed over.
    if (platform::isNotFound(text.error())) return std::nullopt;
    return base::failWrap("无法读取更新记录 " + path + ": ", text.error());
  }
  auto journal = decodeJournal(*text);
  if (!journal) return base::failWrap(path + ": ", journal.error());
  return std::optional<UpdateJournal>(std::move(*journal));
}

base::Result<void> writeJournal(const std::string& installDir, const UpdateJournal& journal) {
  return WriteFileAtomic(journalPath(installDir), encodeJournal(journal), 0644);
}

base::Result<void> removeJournal(const std::string& installDir) {
  // A missing file still leads to the flush below, so calling this again can complete a removal
  // whose flush failed earlier.
  if (auto removed = platform::removePath(journalPath(installDir));
      !removed && !platform::isNotFound(removed.error())) {
    return removed;
  }
  // Without the flush the deleted name could reappear after a power loss and point to a backup
  // that is gone.
  return platform::syncDirectory(installDir);
}

}  // namespace updater::inplace

/*
 * Keeps two tasks from working on one installation directory by means of a marker file that is
 * both locked and filled with its owner's pid and start time. beginInstallMaintenance must go in
 * order: take the lock, check whether the old content names a live task, and only then overwrite
 * it. The result carries the lock and the written text, which release() needs to tell its own
 * marker from another's.
 */
#include "updater/procs/maintenance.h"

#include <charconv>
#include <filesystem>
#include <string_view>

#include "base/trim.h"
#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/process.h"

namespace updater {
namespace {

void skipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

bool scanLiteral(std::string_view& s, std::string_view literal) {
  if (!s.starts_with(literal)) return false;
  s.remove_prefix(literal.size());
  return true;
}

// Skips blanks and one "+" before the number. The text moves forward only on success.
bool scanInteger(std::string_view& s, int64_t& out) {
  skipBlanks(s);
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc()) return false;
  // Measured from s and not from digits, so a skipped "+" is consumed too: "+42 x" moves forward
  // by 3.
  s.remove_prefix(size_t(end - s.data()));
  return true;
}

// Reads "pid=%d start_ticks=%d"; text after the second number is ignored.
bool scanMarker(std::string_view text, int64_t& pid, int64_t& ticks) {
  if (!scanLiteral(text, "pid=") || !scanInteger(text, pid)) return false;
  skipBlanks(text);
  return scanLiteral(text, "start_ticks=") && scanInteger(text, ticks);
}

}  // namespace

base::Result<int64_t> processStartTicks(int pid) {
  return platform::processStartTicks(pid);
}

bool markerActive(const std::string& markerPath) {
  const auto content = platform::readFile(markerPath);
  // A marker that is missing, unreadable or malformed counts as inactive.
  if (!content) return false;
  int64_t pid = 0;
  int64_t ticks = 0;
  if (!scanMarker(base::trimBlanks(*content), pid, ticks)) return false;
  // Checked before the cast to int, which could otherwise turn a large number into some other
  // process's pid.
  if (pid <= 0 || pid > INT32_MAX) return false;
  const auto actual = processStartTicks(int(pid));
  // The pid alone isn't enough, since the system reuses pids; a different start time means the
  // marker's task has ended.
  return actual && *actual == ticks;
}

namespace {

constexpr const char* kMaintained = "已有安装或更新任务正在维护安装目录";

// Opens the marker under the system's file lock, so that of two tasks exactly one holds it and a
// marker still being written is held. Something else in its place (a folder) is cleared first.
base::Result<platform::File> holdMarker(const std::string& marker) {
  auto file = platform::openLocked(marker, 0644);
  if (file) return file;
  if (platform::isLockHeld(file.error())) return base::fail(kMaintained);
  const auto present = platform::pathExists(marker);
  // With nothing at that path there is no obstacle to clear, so the first error is the one to
  // report.
  if (!present || !*present) return base::failWrap("创建维护标记失败: ", file.error());
  if (auto removed = platform::removePath(marker); !removed) {
    return base::failWrap("清理陈旧维护标记失败: ", removed.error());
  }
  // Tried once more only. Another task may have taken the marker since the removal, so a held lock
  // is checked for again.
  file = platform::openLocked(marker, 0644);
  if (file) return file;
  if (platform::isLockHeld(file.error())) return base::fail(kMaintained);
  return base::failWrap("创建维护标记失败: ", file.error());
}

}  // namespace

base::Result<maintenanceRelease> beginInstallMaintenance(const std::string& dir) {
  const std::string marker = base::joinUtf8Path(dir, kMaintenanceMarkerName);
  auto held = holdMarker(marker);
  if (!held) return std::unexpected(held.error());
  // A task that marks without the lock (an installer) still keeps the directory while it runs.
  if (markerActive(marker)) return base::fail(kMaintained);
  const int self = platform::currentPid();
  const auto ticks = processStartTicks(self);
  if (!ticks) {
    (void)held->removeAndClose();
    return base::failWrap("读取更新器启动时间失败: ", ticks.error());
  }
  const std::string content =
      "pid=" + std::to_string(self) + " start_ticks=" + std::to_string(*ticks);
  if (auto written = held->replaceContent(content); !written) {
    (void)held->removeAndClose();
    return base::failWrap("写入维护标记失败: ", written.error());
  }
  return maintenanceRelease{marker, content, std::move(*held)};
}

void maintenanceRelease::release() const {
  const auto current = platform::readFile(markerPath);
  // Read before the lock is let go, while the marker is still held.
  const bool ours = current && base::trimBlanks(*current) == content;
  if (!held.isOpen()) {
    if (ours) (void)platform::removePath(markerPath);
    return;
  }
  // Content that isn't ours belongs to another task, so the file stays and only the handle is
  // closed.
  if (ours) {
    (void)held.removeAndClose();
  } else {
    (void)held.close();
  }
}

}  // namespace updater

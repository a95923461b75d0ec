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

bool scanInteger(std::string_view& s, int64_t& out) {
  skipBlanks(s);
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc()) return false;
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
  if (!content) return false;
  int64_t pid = 0;
  int64_t ticks = 0;
  if (!scanMarker(base::trimBlanks(*content), pid, ticks)) return false;
  if (pid <= 0 || pid > INT32_MAX) return false;
  const auto actual = processStartTicks(int(pid));
  return actual && *actual == ticks;
}

base::Result<maintenanceRelease> beginInstallMaintenance(const std::string& dir) {
  const std::string marker = base::joinUtf8Path(dir, kMaintenanceMarkerName);
  if (markerActive(marker)) return base::fail("已有安装或更新任务正在维护安装目录");
  if (auto removed = platform::removePath(marker);
      !removed && !platform::isNotFound(removed.error())) {
    return base::failWrap("清理陈旧维护标记失败: ", removed.error());
  }
  const int self = platform::currentPid();
  const auto ticks = processStartTicks(self);
  if (!ticks) return base::failWrap("读取更新器启动时间失败: ", ticks.error());
  const std::string content =
      "pid=" + std::to_string(self) + " start_ticks=" + std::to_string(*ticks);

  auto file = platform::openFile(marker, platform::OpenMode::createExclusive, 0644);
  if (!file) return base::failWrap("创建维护标记失败: ", file.error());
  if (auto written = file->writeAll(content); !written) {
    (void)file->close();
    (void)platform::removePath(marker);
    return base::failWrap("写入维护标记失败: ", written.error());
  }
  if (auto closed = file->close(); !closed) {
    (void)platform::removePath(marker);
    return base::failWrap("保存维护标记失败: ", closed.error());
  }
  return maintenanceRelease{marker, content};
}

void maintenanceRelease::release() const {
  const auto current = platform::readFile(markerPath);
  if (!current) return;
  if (base::trimBlanks(*current) == content) (void)platform::removePath(markerPath);
}

}  // namespace updater

#include "updater/program/lock.h"

#include <charconv>
#include <filesystem>
#include <string_view>

#include "base/trim.h"
#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "updater/procs/processes.h"
#include "updater/program/logger.h"

namespace updater {
namespace {

constexpr auto kStaleAge = std::chrono::seconds(600);

// The process id of a leading "pid=%d", or 0 when there is none.
int64_t scanPid(std::string_view text) {
  if (!text.starts_with("pid=")) return 0;
  text.remove_prefix(4);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  return ec == std::errc() ? pid : 0;
}

}  // namespace

void fileLock::Release() {
  if (released) return;
  released = true;
  (void)f.close();
  (void)platform::removePath(path);
}

bool staleUpdaterLock(const std::string& lockPath) {
  if (const auto content = platform::readFile(lockPath)) {
    const int64_t pid = scanPid(base::trimBlanks(*content));
    if (pid > 0) return pid > INT32_MAX || !updaterProcessAlive(int(pid));
  }
  const auto modified = platform::modificationTime(lockPath);
  if (!modified) return false;
  return std::chrono::system_clock::now() - *modified > kStaleAge;
}

base::Result<fileLock> acquireLock(const std::string& installDir) {
  const std::string path = base::joinUtf8Path(installDir, ".updater.lock");
  auto file = platform::openFile(path, platform::OpenMode::createExclusive, 0644);
  if (!file && platform::isAlreadyExists(file.error()) && staleUpdaterLock(path)) {
    if (platform::removePath(path)) {
      file = platform::openFile(path, platform::OpenMode::createExclusive, 0644);
    }
  }
  if (!file) return base::failWrap("无法获取锁 " + path + ": ", file.error());
  (void)file->writeAll("pid=" + std::to_string(platform::currentPid()) + " time=" + timeNow());
  return fileLock(path, std::move(*file));
}

}  // namespace updater

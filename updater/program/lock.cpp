#include "updater/program/lock.h"

#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/fs_ops.h"
#include "updater/program/logger.h"

namespace updater {

void fileLock::Release() {
  if (released) return;
  released = true;
  (void)f.removeAndClose();
}

base::Result<fileLock> acquireLock(const std::string& installDir) {
  const std::string path = base::joinUtf8Path(installDir, ".updater.lock");
  // The system's file lock decides, so exactly one run wins, and a holder that ended (killed, or
  // before a power cut) holds nothing, whichever process id its file names.
  auto file = platform::openLocked(path, 0644);
  if (!file) return base::failWrap("无法获取锁 " + path + ": ", file.error());
  (void)file->replaceContent("pid=" + std::to_string(platform::currentPid()) +
                             " time=" + timeNow());
  return fileLock(path, std::move(*file));
}

}  // namespace updater

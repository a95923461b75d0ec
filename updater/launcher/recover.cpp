/*
 * Changes which release the next start will use, without starting anything. It takes both mutexes,
 * makes sure the application is stopped, picks a release in memory, checks its executable and only
 * then saves. The exit code is 8 when something is still running or busy, 7 when no usable choice
 * can be read or saved, and 0 on success.
 */
#include "updater/launcher/recover.h"

#include <cerrno>
#include <filesystem>
#include <utility>

#include "base/utf8_path.h"
#include "updater/coordination/single_instance.h"
#include "updater/coordination/update_result.h"
#include "updater/launcher/identity.h"
#include "updater/launcher/release_state.h"
#include "updater/procs/processes.h"

namespace updater {
namespace fs = std::filesystem;
namespace {

// Empty when the executable is a regular file; the examination error (or nothing, for a
// directory, link or special file) otherwise.
std::optional<std::string> unusableExecutable(const std::string& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a link to a good program is refused too.
  const fs::file_status status = fs::symlink_status(base::utf8ToPath(path), ec);
  if (ec) return base::pathError("stat", path, ec.value()).text();
  if (!fs::exists(status)) return base::pathError("stat", path, ENOENT).text();
  // An empty text still means unusable; only nullopt lets the recovery go on.
  if (!fs::is_regular_file(status)) return std::string();
  return std::nullopt;
}

}  // namespace

int recoverPreviousRelease(const std::string& root, updateLogger& log) {
  // Both guards last until the return, so neither an update nor a launcher can take its mutex
  // while the state is being changed.
  auto updateGuard = AcquireSingleInstance(launcherIdentity(root) + "-Update");
  if (!updateGuard) {
    log.Logf("更新正在进行，拒绝离线恢复 / Update in progress: {}", updateGuard.error().text());
    return 8;
  }
  auto launcherGuard = AcquireSingleInstance(launcherIdentity(root));
  if (!launcherGuard) {
    log.Logf("请先停止守护服务和程序，再执行恢复 / Stop the service before recovery: {}",
             launcherGuard.error().text());
    return 8;
  }

  const auto read = readReleaseState(root);
  if (!read || !*read) {
    log.Logf("恢复状态不可用 / Recovery state unavailable: {}",
             read ? std::string() : read.error().text());
    return 7;
  }
  releaseState state = **read;

  const auto running = releaseApplicationRunning(root, state.Exe);
  // An unknown answer counts as running.
  if (!running || *running) {
    log.Logf("业务程序仍在运行或无法确认退出 / Application still running or status unavailable: {}",
             running ? std::string() : running.error().text());
    return 8;
  }

  // A pending release is simply dropped: Current 1 with Pending 2 stays at 1. Without one, the two
  // sides swap, so Current 2 and Previous 1 become Current 1 and Previous 2, and a second recovery
  // would switch back.
  if (state.Pending) {
    state.Pending.reset();
  } else if (!state.Previous) {
    log.Logf("没有可选择的上一版本 / No previous release available");
    return 7;
  } else {
    std::swap(state.Current, *state.Previous);
  }

  // Checked for the release just chosen and before saving, so an unusable choice leaves the saved
  // state unchanged.
  const std::string exe = base::joinUtf8Path(releaseDirPath(root, state.Current), state.Exe);
  if (const auto problem = unusableExecutable(exe)) {
    log.Logf("旧程序文件不可用 / Previous executable unavailable: {}", *problem);
    return 7;
  }
  if (auto saved = saveReleaseState(root, state); !saved) {
    log.Logf("无法保存恢复选择 / Cannot persist recovery: {}", saved.error().text());
    return 7;
  }
  (void)ClearUpdateResult(root);
  log.Logf(
      "已选择版本 {}，请启动原服务并检查健康状态；业务数据未回退 / Selected release {}; start the "
      "service and verify health. Business data unchanged.",
      state.Current.Version, state.Current.Version);
  return 0;
}

}  // namespace updater

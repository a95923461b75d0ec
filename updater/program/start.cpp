/*
 * Starts the application, checks that it stays up, and stops it again. restartOldVersion goes
 * through startVersion, which turns down a named service and otherwise calls startNewVersion. A
 * service name never reaches a process call: starting returns the systemd error, while stopping
 * logs that same error text as a warning.
 */
#include "updater/program/start.h"

#include <cerrno>
#include <filesystem>
#include <thread>

#include "base/quote.h"
#include "base/utf8_path.h"
#include "platform/process.h"
#include "updater/package/paths.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

base::Error systemdUnsupported(const std::string& serviceName) {
  return base::Error("Windows 不支持 systemd 服务 " + base::quoted(serviceName));
}

}  // namespace

base::Result<int> startNewVersion(const std::string& programPath, const std::string& oldVersion,
                                  updateLogger& log, std::chrono::milliseconds startCheck) {
  (void)log;
  std::error_code ec;
  // A path whose status cannot be determined counts as missing too. Its own error code is then
  // reported; ENOENT fills in when there is none.
  if (!fs::exists(fs::status(base::utf8ToPath(programPath), ec))) {
    const int code = ec ? ec.value() : ENOENT;
    return base::failWrap("主程序不存在: ", base::pathError("stat", programPath, code));
  }
  // The program starts in its own folder: a relative path would be looked up again from there.
  const auto program = absolutePath(programPath);
  if (!program) return base::failWrap("启动失败: ", program.error());
  platform::StartOptions options;
  options.program = *program;
  // An old version of "1.2" gives "--updated-from=1.2" and "--skip-update-check".
  // restartOldVersion passes an empty string, which adds neither.
  if (!oldVersion.empty()) options.args = {"--updated-from=" + oldVersion, "--skip-update-check"};
  options.workingDir = base::pathToUtf8(base::utf8ToPath(*program).parent_path());
  const auto pid = platform::startDetached(options);
  if (!pid) return base::failWrap("启动失败: ", pid.error());

  // Blocks the caller for the full delay, even when the program dies at once, because the process
  // is looked at just once, afterwards.
  std::this_thread::sleep_for(startCheck);
  if (processAlive(*pid)) return *pid;
  // On POSIX systems an exited child keeps its process entry until its parent collects it.
  platform::reapChild(*pid);
  return base::fail("新版进程启动后立即退出 (pid=" + std::to_string(*pid) + ")");
}

base::Result<int> startVersion(const std::string& programPath, const std::string& oldVersion,
                               const std::string& serviceName, updateLogger& log,
                               std::chrono::milliseconds startCheck) {
  if (!serviceName.empty()) return std::unexpected(systemdUnsupported(serviceName));
  return startNewVersion(programPath, oldVersion, log, startCheck);
}

void stopVersion(int pid, const std::string& serviceName, updateLogger& log,
                 const ProcessWaits& waits) {
  if (serviceName.empty()) {
    killProcess(pid, log, waits);
    return;
  }
  log.Logf("[警告] 停止 systemd 服务失败: {}", systemdUnsupported(serviceName).text());
}

void restartOldVersion(const std::string& programPath, const std::string& serviceName,
                       updateLogger& log, std::chrono::milliseconds startCheck) {
  const auto pid = startVersion(programPath, "", serviceName, log, startCheck);
  if (!pid) {
    log.Logf("[警告] 更新失败后旧版自动启动失败: {}", pid.error().text());
    return;
  }
  log.Logf("更新失败后旧版已自动启动 PID={}", *pid);
}

}  // namespace updater

/*
 * Binds the updater's flags to the fields of a caller-owned UpdaterCommandLine and forwards the
 * executable name check to the package code. The flags receive addresses of those fields, so the
 * struct has to stay alive and in place until the command line has been parsed.
 */
#include "updater/program/options.h"

#include "updater/package/manifest.h"

namespace updater {

void registerUpdaterFlags(FlagSet& flags, UpdaterCommandLine& line) {
  // Flags other than log-dir, v and recover-interrupted land in this nested struct, which is the
  // part handed on to the update flows.
  updateOptions& o = line.options;
  flags.text("zip", &o.zipPath, "", "更新包 zip 路径");
  flags.text("install-dir", &o.installDir, "", "安装目录");
  flags.text("log-dir", &line.logDir, "", "日志目录；为空时使用安装目录下的 logs");
  flags.text("exe", &o.exe, "", "主程序文件名");
  flags.integer("parent-pid", &o.parentPid, 0, "旧版主程序进程 ID");
  flags.integer("health-port", &o.healthPort, 0, "探活端口");
  flags.text("health-path", &o.healthPath, "/api/health", "探活路径");
  flags.text("old-ver", &o.oldVersion, "", "旧版本号");
  flags.text("new-ver", &o.newVersion, "", "新版本号");
  flags.text("systemd-service", &o.systemdService, "", "Linux systemd 服务名");
  flags.boolean("v", &line.verbose, false, "详细日志");
  flags.text("prepared-dir", &o.preparedDir, "", "已完整解压的候选版本目录");
  flags.text("app-args", &o.appArgs, "", "保留原程序启动参数的 JSON 数组");
  flags.text("handoff-dir", &o.handoffDir, "", "原服务交接确认目录");
  flags.boolean("recover-interrupted", &line.recoverInterrupted, false,
                "从备份恢复被中断的就地更新（只需 --install-dir，无需更新包）");
}

bool isManagedExecutableName(const std::string& name) {
  return IsIsolatedApplication(name);
}

}  // namespace updater

#include "updater/program/entry.h"

#include <cstdio>
#include <filesystem>

#include "base/text_case.h"
#include "base/utf8_path.h"
#include "platform/fs_ops.h"
#include "platform/process.h"
#include "platform/program_args.h"
#include "updater/coordination/install_dir.h"
#include "updater/launcher/launcher.h"
#include "updater/package/signature_file.h"
#include "updater/program/exit_codes.h"
#include "updater/program/flag_set.h"
#include "updater/program/flows.h"
#include "updater/program/logger.h"
#include "updater/program/options.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// Deletes the package and its signature when dropped: every run that got past the flag check
// consumes them.
class PackageCleanup {
 public:
  explicit PackageCleanup(std::string path) : path_(std::move(path)) {}
  ~PackageCleanup() {
    (void)platform::removePath(path_);
    (void)platform::removePath(signaturePathFor(path_));
  }
  PackageCleanup(const PackageCleanup&) = delete;
  PackageCleanup& operator=(const PackageCleanup&) = delete;

 private:
  std::string path_;
};

std::unique_ptr<updateLogger> flowLogger(const UpdaterCommandLine& line) {
  // A log folder made up of white space alone counts as not given, and the logger is then set up
  // from the installation folder.
  return isBlank(line.logDir) ? newLogger(line.options.installDir, line.verbose)
                              : newLoggerAt(line.logDir, line.verbose);
}

int runRecovery(UpdaterCommandLine& line) {
  if (line.options.installDir.empty()) {
    std::fputs("缺少必需参数: --install-dir\n", stderr);
    return kExitMissingFlag;
  }
  std::error_code ec;
  // A relative folder is resolved against the current one before the logger or the recovery sees
  // it, so both get the same absolute path. Normalising works on the text alone: "/opt/x/../app"
  // becomes "/opt/app" without a look at the disk.
  fs::path dir = fs::absolute(base::utf8ToPath(line.options.installDir), ec).lexically_normal();
  if (ec) return kExitMissingFlag;
  if (!dir.has_filename()) dir = dir.parent_path();  // "/opt/app/" is "/opt/app"
  line.options.installDir = base::pathToUtf8(dir);
  auto log = flowLogger(line);
  const int code = runInterruptedRecovery(*log, line.options.installDir);
  log->Close();
  return code;
}

int runFlow(const UpdaterCommandLine& line) {
  const updateOptions& options = line.options;
  auto log = flowLogger(line);
  const int code = isManagedExecutableName(options.exe) ? runIsolatedUpdate(*log, options)
                                                        : runInPlaceUpdate(*log, options);
  log->Close();
  return code;
}

}  // namespace

LauncherInvocation isLauncherInvocation() {
  const auto self = platform::currentExecutablePath();
  if (!self) return {};
  const fs::path path = base::utf8ToPath(*self);
  // Lower-casing comes first, so that the letter case of the file name on disk does not decide the
  // mode.
  if (!isManagedExecutableName(base::lowerUnicode(base::pathToUtf8(path.filename())))) return {};
  return {base::pathToUtf8(path.parent_path()), true};
}

int run(const std::string& program, const std::vector<std::string>& args) {
  FlagSet flags;
  UpdaterCommandLine line;
  registerUpdaterFlags(flags, line);
  const auto parsed = flags.parse(args);
  if (parsed.outcome == FlagSet::Outcome::help) {
    std::fputs(flags.usage(program).c_str(), stderr);
    return kExitSuccess;
  }
  if (parsed.outcome == FlagSet::Outcome::error) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), flags.usage(program).c_str());
    return kExitPackageRejected;
  }
  // Recovery branches off before the check for the update flags, as it needs no package, and
  // before PackageCleanup exists, so a package named on the same command line is left in place.
  if (line.recoverInterrupted) return runRecovery(line);
  updateOptions& options = line.options;
  if (options.zipPath.empty() || options.installDir.empty() || options.exe.empty()) {
    std::fputs("缺少必需参数: --zip --install-dir --exe\n", stderr);
    return kExitMissingFlag;
  }
  // The application may name the folder of its current release; the update acts on the root.
  if (isManagedExecutableName(options.exe))
    options.installDir = ResolveInstallDir(options.installDir);

  // It must be a named object that outlives the call below: a temporary would delete the package
  // before the flow could open it. Created after the flag check, it leaves the package alone when
  // a required flag is missing.
  const PackageCleanup cleanup(options.zipPath);
  return runFlow(line);
}

int runEntry(int argc, char** argv) {
  std::vector<std::string> args = platform::programArguments(argc, argv);
  // argv may be empty, so the name has a fallback. It is copied out before erase removes the first
  // argument, leaving just the flags for either mode.
  const std::string program = args.empty() ? "updater" : args.front();
  if (!args.empty()) args.erase(args.begin());
  if (const auto invocation = isLauncherInvocation(); invocation.launcher) {
    return runReleaseLauncher(invocation.root, args);
  }
  return run(program, args);
}

}  // namespace updater

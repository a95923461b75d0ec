#include "updater/isolated/flow.h"

#include <filesystem>

#include "base/quote.h"
#include "base/utf8_path.h"
#include "platform/process.h"
#include "updater/coordination/atomic_file.h"
#include "updater/coordination/handoff.h"
#include "updater/coordination/single_instance.h"
#include "updater/coordination/update_lock.h"
#include "updater/coordination/update_result.h"
#include "updater/inplace/interrupted.h"
#include "updater/isolated/candidate.h"
#include "updater/isolated/launcher_wait.h"
#include "updater/isolated/state_prep.h"
#include "updater/launcher/identity.h"
#include "updater/launcher/release_state.h"
#include "updater/package/delta_rebuild.h"
#include "updater/package/next_keys.h"
#include "updater/package/paths.h"
#include "updater/package/signature_check.h"
#include "updater/procs/maintenance.h"
#include "updater/procs/parent_process.h"
#include "updater/program/copy.h"
#include "updater/program/exit_codes.h"
#include "updater/program/flows.h"
#include "updater/program/lock.h"
#include "updater/program/result_files.h"
#include "updater/program/start.h"

namespace updater::isolated {
namespace {

namespace fs = std::filesystem;

// Stands as the handoff message until abort() replaces it, so a run that ends early, for instance
// on a held lock, still reports a reason.
constexpr const char* kPreparationFailed =
    "更新器准备失败，请检查 updater.log / Updater preparation failed; see updater.log";

// Resolves links and dot segments, so that two spellings of one folder give the same root_ and
// launcherIdentity() gets the same argument for both. When canonical fails, for instance because
// the folder does not exist, the absolute path is kept.
std::string resolvedOrKept(const std::string& absolute) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(base::utf8ToPath(absolute), ec);
  return ec ? absolute : base::pathToUtf8(resolved);
}

// What the package gave: the release's health endpoint and its unpacked folder.
struct Unpacked {
  HealthEndpoint health;
  Candidate candidate;
};

class IsolatedUpdate {
 public:
  IsolatedUpdate(updateLogger& log, updateOptions options, const IsolatedTimings& timings)
      : log_(log), options_(std::move(options)), timings_(timings) {}

  // Steps under the locks, then the way out; answers the exit code.
  int run();
  // The last step of every way out: a negative report unless the handoff was reported.
  void reportHandoffIfPending() const;

 private:
  Step<int> transact();
  Step<Unpacked> unpackPackage();
  Step<HealthEndpoint> healthEndpoint() const;
  base::Result<DeltaBase> deltaBase() const;
  Step<> handOff();
  Step<> stopService();
  Step<> switchOver(releaseState& state, const Candidate& candidate);
  Step<int> launch();
  int abort(const Abort& abort);
  void restartOldProgramIfNeeded();

  bool serviceGone() const { return parentProcessGone(options_.parentPid); }
  std::string program() const { return base::joinUtf8Path(root_, options_.exe); }

  updateLogger& log_;
  const updateOptions options_;
  // A reference, so the caller's timings must outlive this object.
  const IsolatedTimings& timings_;
  std::string root_;
  UpdateManifest manifest_;
  std::vector<std::string> nextKeys_;  // of a verified package, for the launcher's commit
  std::string failureMessage_ = kPreparationFailed;
  // Set as soon as the positive report is written, even if acceptance then fails, so a negative
  // report never follows a positive one.
  bool handoffReported_ = false;
  bool oldProgramStopped_ = false;
  // From here on the old program is not started again, whatever the launcher reports.
  bool launcherStarted_ = false;
};

// The returns before transact() bypass abort(); the caller still sends the negative handoff report
// for them.
int IsolatedUpdate::run() {
  const auto absolute = absolutePath(options_.installDir);
  if (!absolute) return kExitMissingFlag;
  root_ = resolvedOrKept(*absolute);

  // The suffix keeps this mutex apart from the launcher's, which uses the bare identity. With one
  // shared name, waitLauncherExit() would later ask for a mutex this very process holds.
  auto transaction = AcquireSingleInstance(launcherIdentity(root_) + "-Update");
  if (!transaction) {
    log_.Logf("更新事务互斥失败 / Update transaction lock failed: {}", transaction.error().text());
    return kExitLockHeld;
  }
  auto lock = acquireLock(root_);
  if (!lock) {
    log_.Logf("更新互斥失败 / Update lock failed: {}", lock.error().text());
    return kExitLockHeld;
  }
  const auto maintenance = beginInstallMaintenance(root_);
  if (!maintenance) {
    log_.Logf("维护状态失败 / Maintenance failed: {}", maintenance.error().text());
    return kExitMaintenanceFailed;
  }
  // An in-place update of this folder that never finished is completed before anything else.
  if (const auto stop =
          inplace::completeInterruptedUpdate(root_, log_, inplace::inPlaceTimings())) {
    // A value ends the run here with that exit code. This return skips the common way out, so it
    // has to let everything go itself, in the same order.
    maintenance->release();
    lock->Release();
    transaction->release();
    return *stop;
  }
  const auto outcome = transact();
  const int code = outcome ? *outcome : abort(outcome.error());
  // Way out, in order: old program back, then marker, lock and transaction mutex let go.
  restartOldProgramIfNeeded();
  maintenance->release();
  lock->Release();
  transaction->release();
  return code;
}

// A failed write is only logged; the exit code is already decided and stays as it is.
void IsolatedUpdate::reportHandoffIfPending() const {
  if (handoffReported_) return;
  if (auto reported = ReportHandoffReady(options_.handoffDir, false, failureMessage_); !reported) {
    log_.Logf("交接状态写入失败 / Handoff report failed: {}", reported.error().text());
  }
}

// Keeps the text in failureMessage_ as well, so the service is later told the same reason that
// goes into the log and the result.
int IsolatedUpdate::abort(const Abort& abort) {
  failureMessage_ = abort.error.text();
  log_.Logf("更新中止，保留旧程序 / Update aborted: {}", failureMessage_);
  writeResult(root_, "failed", failureMessage_, options_.oldVersion, options_.newVersion);
  return abort.code;
}

// After a rejected package the service is normally still running, both conditions are false and
// nothing is started. If the service was stopped, or left by itself after accepting the handoff,
// the program is started again unless the launcher already runs.
void IsolatedUpdate::restartOldProgramIfNeeded() {
  if (launcherStarted_ || !(oldProgramStopped_ || serviceGone())) return;
  restartOldVersion(program(), options_.systemdService, log_, timings_.startCheck);
}

// All steps before handOff() are done while the service may keep running, so a bad package costs
// no downtime. Once it has stopped, an error returned here leads run() to the restart.
Step<int> IsolatedUpdate::transact() {
  log_.Logf("开始安全更新 / Isolated update started: {} -> {} zip={} root={}", options_.oldVersion,
            options_.newVersion, options_.zipPath, root_);
  if (IsUpdateLocked(root_)) {
    return abortWith(base::Error("目录受更新保护 / Installation is update-protected"),
                     kExitUpdateProtected);
  }
  // An earlier attempt at the same version may have left a "failed" result, which
  // waitLauncherResult() would take for the answer to this run.
  if (auto cleared = ClearUpdateResult(root_); !cleared) {
    return abortWith(cleared.error(), kExitPackageRejected);
  }
  const auto unpacked = unpackPackage();
  if (!unpacked) return std::unexpected(unpacked.error());
  const Candidate& candidate = unpacked->candidate;
  auto state = prepareReleaseState(root_, options_, unpacked->health, log_);
  if (!state) return std::unexpected(state.error());

  if (auto handed = handOff(); !handed) return std::unexpected(handed.error());
  if (auto stopped = stopService(); !stopped) return std::unexpected(stopped.error());
  // Set on success only; if stopService() fails, serviceGone() decides whether a restart is
  // needed.
  oldProgramStopped_ = true;
  if (auto switched = switchOver(*state, candidate); !switched) {
    return std::unexpected(switched.error());
  }
  log_.Logf("候选版本已准备，启动器将执行试启动和必要的回退: {}", candidate.path);
  return launch();
}

// The package's private copy lives only while it is read.
Step<Unpacked> IsolatedUpdate::unpackPackage() {
  auto checked = checkPackageSignature(root_, options_.zipPath, log_);
  if (!checked) return abortWith(checked.error(), kExitPackageRejected);
  // A delta becomes the full package it equals here; everything after reads that one.
  auto package = resolveDeltaPackage(
      std::move(*checked), [this] { return deltaBase(); }, log_);
  if (!package) return abortWith(package.error(), kExitPackageRejected);
  auto manifest = loadManifestFromZip(package->zip());
  if (!manifest) return abortWith(manifest.error(), kExitPackageRejected);
  manifest_ = std::move(*manifest);
  if (package->checked()) nextKeys_ = packageNextKeys(package->zip(), log_);
  if (auto valid = ValidateIsolatedManifest(options_.exe, options_.oldVersion, manifest_); !valid) {
    return abortWith(valid.error(), kExitPackageRejected);
  }
  if (manifest_.Version != options_.newVersion) {
    return abortWith(base::Error("更新版本不一致 / Release version mismatch"),
                     kExitPackageRejected);
  }
  auto health = healthEndpoint();
  if (!health) return std::unexpected(health.error());
  auto candidate = makeCandidate(root_, *package, options_, manifest_, timings_, log_);
  if (!candidate) return std::unexpected(candidate.error());
  return Unpacked{std::move(*health), std::move(*candidate)};
}

// The running release's folder (the hand-installed program before the first isolated update)
// and the version the caller says runs; the release state is checked against it later.
base::Result<DeltaBase> IsolatedUpdate::deltaBase() const {
  auto state = readReleaseState(root_);
  if (!state) return std::unexpected(state.error());
  if (!*state) return DeltaBase{root_, options_.oldVersion};
  return DeltaBase{releaseDirPath(root_, (*state)->Current), options_.oldVersion};
}

Step<HealthEndpoint> IsolatedUpdate::healthEndpoint() const {
  if (auto port = checkHealthPort(options_.healthPort); !port) {
    return abortWith(port.error(), kExitPackageRejected);
  }
  HealthEndpoint health{options_.healthPort, options_.healthPath};
  if (health.port == 0) health.port = manifest_.HealthPort;
  if (health.path.empty()) health.path = manifest_.HealthPath;
  if (health.port < 1) {
    return abortWith(
        base::Error("安全更新必须配置健康检查 / Safe updates require a health endpoint"),
        kExitPackageRejected);
  }
  return health;
}

// The report has to come first, because the service can only accept an update it has been told is
// ready.
Step<> IsolatedUpdate::handOff() {
  if (auto reported = ReportHandoffReady(options_.handoffDir, true, ""); !reported) {
    return abortWith(reported.error(), kExitPackageRejected);
  }
  handoffReported_ = true;
  if (auto accepted =
          WaitHandoffAcceptance(options_.handoffDir, timings_.handoffWait, timings_.handoffPoll);
      !accepted) {
    return abortWith(accepted.error(), kExitPackageRejected);
  }
  return {};
}

// The service first gets parentGraceful to exit by itself; parentForced is the further wait once
// it has been terminated.
Step<> IsolatedUpdate::stopService() {
  if (!options_.systemdService.empty()) {
    return abortWith(
        base::Error("Windows 不支持 systemd 服务 " + base::quoted(options_.systemdService)),
        kExitSystemdUnsupported);
  }
  if (auto gone = awaitParentExit(options_.parentPid, root_, timings_.parentGraceful,
                                  timings_.parentForced, log_, timings_.waits);
      !gone) {
    return abortWith(gone.error(), kExitParentStillRunning);
  }
  return {};
}

// The order matters: the launcher is put in place first and the pending release is recorded last,
// so the state names the candidate only when all that its trial needs is there.
Step<> IsolatedUpdate::switchOver(releaseState& state, const Candidate& candidate) {
  // An earlier launcher would be running from the very file that is replaced below.
  if (auto free = waitLauncherExit(root_, timings_.launcherExit, timings_.launcherPoll); !free) {
    return abortWith(free.error(), kExitParentStillRunning);
  }
  const auto self = platform::currentExecutablePath();
  if (!self) return abortWith(self.error(), kExitBackupFailed);
  // The copy is made under a side name and then moved over program(), so a copy that breaks off
  // leaves the executable untouched.
  const std::string next = base::pathToUtf8(base::utf8ToPath(root_) / ".updates" / "launcher-next");
  std::error_code ignored;
  fs::remove(base::utf8ToPath(next), ignored);  // a left-over copy would keep its own mode
  if (auto copied = copyFile(*self, next, 0755, timings_.retry); !copied) {
    return abortWith(copied.error(), kExitBackupFailed);
  }
  if (auto moved = retryFileOperation([&] { return ReplaceFile(next, program()); }, timings_.retry);
      !moved) {
    return abortWith(moved.error(), kExitBackupFailed);
  }
  // Saved at once, so the state tells of the replaced executable even if a later step fails.
  if (!state.LauncherInstalled) {
    state.LauncherInstalled = true;
    if (auto saved = saveReleaseState(root_, state); !saved) {
      return abortWith(saved.error(), kExitBackupFailed);
    }
  }
  // Held before the release is pending, so the launcher's commit finds them; an update that
  // gives up before the launcher starts leaves them for no one (the next update replaces them).
  if (auto held = holdNextKeys(root_, candidate.dir, nextKeys_); !held) {
    return abortWith(held.error(), kExitBackupFailed);
  }
  // This save also writes the start arguments and health endpoint, which prepareReleaseState() set
  // in memory only.
  state.Pending = releaseRef{candidate.dir, manifest_.Version, false};
  if (auto saved = saveReleaseState(root_, state); !saved) {
    return abortWith(saved.error(), kExitBackupFailed);
  }
  return {};
}

// Once the launcher has started, outcomes are returned as plain exit codes and not as an Abort, so
// abort() does not add a "failed" result of its own to the launcher's word.
Step<int> IsolatedUpdate::launch() {
  const auto started =
      startVersion(program(), "", options_.systemdService, log_, timings_.startCheck);
  if (!started) return abortWith(started.error(), kExitStartFailed);
  // Set before the wait, so that running out of time does not start the old program beside a
  // launcher that may still be working.
  launcherStarted_ = true;
  const auto result =
      waitLauncherResult(root_, manifest_.Version, timings_.resultWait, timings_.resultPoll);
  if (!result) {
    log_.line("启动器仍未报告最终结果，版本目录全部保留 / Launcher did not report a final result");
    return kExitRestoreFailed;
  }
  if (*result) {
    log_.Logf("启动器报告更新成功 / Launcher reported success: version={}", manifest_.Version);
    return kExitSuccess;
  }
  log_.Logf("启动器报告更新失败 / Launcher reported failure: version={}", manifest_.Version);
  return kExitHealthFailed;
}

}  // namespace

int runIsolatedFlow(updateLogger& log, updateOptions options, const IsolatedTimings& timings) {
  IsolatedUpdate update(log, std::move(options), timings);
  const int code = update.run();
  // Called after run() so that it covers its early returns too; the locks are already released by
  // then.
  update.reportHandoffIfPending();
  return code;
}

}  // namespace updater::isolated

namespace updater {

int runIsolatedUpdate(updateLogger& log, updateOptions options) {
  // The temporary timings live until this whole expression is done, which keeps the reference
  // inside IsolatedUpdate valid for the run.
  return isolated::runIsolatedFlow(log, std::move(options), isolated::isolatedTimings());
}

}  // namespace updater

/*
 * Decides which release state the update builds on. prepareReleaseState() reads the stored state
 * and either brings it in line with the running version or creates the first one from a snapshot,
 * then lays this update's arguments and endpoint over it. Those last changes stay in memory, so
 * the caller has to save the state.
 */
#include "updater/isolated/state_prep.h"

#include <algorithm>
#include <climits>

#include "base/json.h"
#include "updater/launcher/reconcile.h"
#include "updater/program/copy.h"
#include "updater/program/exit_codes.h"

namespace updater::isolated {
namespace {

// Out-of-range ports stay out of range (the state check refuses them) instead of wrapping.
int storedPort(int64_t port) {
  // A plain cast could turn 4294967297 into the valid port 1; clamping gives 2147483647, which is
  // still out of range.
  return int(std::clamp<int64_t>(port, INT_MIN, INT_MAX));
}

// The snapshot has to be taken while the application still stands at its own path, because the
// launcher later replaces it there.
Step<releaseState> firstState(const std::string& root, const updateOptions& options,
                              const HealthEndpoint& health) {
  auto snapshot = snapshotLegacyProgram(root, options.exe);
  if (!snapshot) return abortWith(snapshot.error(), kExitBackupFailed);
  releaseState state;
  state.Exe = options.exe;
  state.Current = releaseRef{*snapshot, options.oldVersion, true};
  state.HealthPort = storedPort(health.port);
  state.HealthPath = health.path;
  if (auto saved = saveReleaseState(root, state); !saved) {
    return abortWith(saved.error(), kExitBackupFailed);
  }
  return state;
}

// Reconciling is needed when a trial was left pending or the committed version is not the one said
// to be running. It may settle on either release, so the version is compared again afterwards:
// committed 1.4 against a running 1.5 is refused if it is still 1.4 then.
Step<releaseState> existingState(const std::string& root, releaseState state,
                                 const updateOptions& options, const HealthEndpoint& health,
                                 updateLogger& log) {
  if (state.Pending || state.Current.Version != options.oldVersion) {
    // Reconcile probes the endpoint the flags or the manifest name, not the bare flags.
    updateOptions resolved = options;
    resolved.healthPort = health.port;
    resolved.healthPath = health.path;
    if (auto reconciled = reconcileRunningRelease(root, state, log, resolved); !reconciled) {
      return abortWith(reconciled.error(), kExitPackageRejected);
    }
  }
  if (state.Current.Version != options.oldVersion) {
    return abortWith(base::Error("运行版本与已提交版本不一致 / Running version differs from "
                                 "committed release"),
                     kExitPackageRejected);
  }
  return state;
}

}  // namespace

base::Result<std::vector<std::string>> decodeAppArgs(const std::string& json) {
  auto parsed = base::parseJson(json);
  if (!parsed) return std::unexpected(parsed.error());
  std::vector<std::string> args;
  // An empty array passes, since all_of holds for an empty range, and gives no arguments. One
  // number among the texts refuses the whole list.
  const bool texts = parsed->is_array() && std::all_of(parsed->begin(), parsed->end(),
                                                       [](const auto& v) { return v.is_string(); });
  if (!texts) return base::fail("启动参数必须是文本数组 / app-args must be a JSON array of texts");
  for (const auto& value : *parsed) args.push_back(value.template get<std::string>());
  return args;
}

Step<releaseState> prepareReleaseState(const std::string& root, const updateOptions& options,
                                       const HealthEndpoint& health, updateLogger& log) {
  auto read = readReleaseState(root);
  if (!read) return abortWith(read.error(), kExitPackageRejected);
  auto state =
      *read ? existingState(root, **read, options, health, log) : firstState(root, options, health);
  if (!state) return state;
  // Without the flag the stored arguments stay; "[]" clears them.
  if (!options.appArgs.empty()) {
    auto args = decodeAppArgs(options.appArgs);
    if (!args) return abortWith(args.error(), kExitPackageRejected);
    state->Args = std::move(*args);
  }
  // Set for an existing state as well, so the launcher probes this update's endpoint and not the
  // one stored earlier.
  state->HealthPort = storedPort(health.port);
  state->HealthPath = health.path;
  return state;
}

}  // namespace updater::isolated

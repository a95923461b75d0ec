#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace updater {

// One release directory, relative to the installation root (".updates/releases/...").
struct releaseRef {
  std::string Dir;
  std::string Version;
  bool Legacy = false;
};

// Which release runs, which ran before, which waits for its trial.
struct releaseState {
  uint64_t Sequence = 0;
  std::string Exe;
  releaseRef Current;
  std::optional<releaseRef> Previous;
  std::optional<releaseRef> Pending;
  bool LauncherInstalled = false;
  int HealthPort = 0;
  std::string HealthPath;
  std::vector<std::string> Args;
};

inline constexpr const char* kStateCorrupt = "更新状态损坏 / Update state is corrupt";

// The newest intact, valid snapshot; nullopt without error when no snapshot exists yet.
base::Result<std::optional<releaseState>> readReleaseState(const std::string& root);
base::Result<void> validateReleaseState(const releaseState& state);
// Writes the next free snapshot number; state.Sequence carries it afterwards.
base::Result<void> saveReleaseState(const std::string& root, releaseState& state);
// Creates the release's ".trial-started" marker; false without error when it already exists.
base::Result<bool> claimReleaseTrial(const std::string& root, const releaseRef& release);
// Writes ".trial-confirmed" into the release directory.
base::Result<void> confirmReleaseTrial(const std::string& root, const releaseRef& release);

// The release directory on disk: root joined with Dir (either separator accepted in Dir).
std::string releaseDirPath(const std::string& root, const releaseRef& release);
// The snapshot file name for a sequence number: "state-%020d.json".
std::string stateFileName(uint64_t sequence);

// JSON forms, exposed for the state file tests and tools.
std::string encodeReleaseState(const releaseState& state);
base::Result<releaseState> decodeReleaseState(std::string_view json);
// One snapshot file's text: the envelope checked against its checksum, the state validated.
base::Result<releaseState> decodeStateSnapshot(std::string_view text);

}  // namespace updater

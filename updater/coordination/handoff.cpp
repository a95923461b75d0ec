/*
 * Runs the updater's side of a handoff through files in one shared folder: ready.json goes out,
 * then the wait polls for the application's answer. That answer is a file's existence alone, since
 * its content is not read. Both calls treat an empty folder name as success, so a caller without a
 * handoff needs no branch of its own.
 */
#include "updater/coordination/handoff.h"

#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "base/utf8_path.h"
#include "updater/coordination/atomic_file.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// A check that fails counts as absent instead of throwing, so the wait simply polls again.
bool existsIn(const std::string& dir, const char* name) {
  std::error_code ec;
  return fs::exists(base::utf8ToPath(dir) / base::utf8ToPath(name), ec);
}

}  // namespace

std::string encodeHandoffReady(const HandoffReady& ready) {
  base::OrderedJson json = {{"ready", ready.Ready}};
  if (!ready.Error.empty()) json["error"] = ready.Error;
  return base::encodeJson(json);
}

base::Result<void> ReportHandoffReady(const std::string& handoffDir, bool ready,
                                      const std::string& errorText) {
  if (handoffDir.empty()) return {};
  const std::string json = encodeHandoffReady({.Ready = ready, .Error = errorText});
  return WriteFileAtomic(base::joinUtf8Path(handoffDir, "ready.json"), json, 0600);
}

base::Result<void> WaitHandoffAcceptance(const std::string& handoffDir,
                                         std::chrono::nanoseconds timeout,
                                         std::chrono::nanoseconds pollInterval,
                                         const base::Clock& clock) {
  if (handoffDir.empty()) return {};
  const auto deadline = clock.now() + timeout;
  // A timeout of 250 ms with the default pause looks at about 0, 100 and 200 ms, then gives up at
  // 300.
  while (clock.now() < deadline) {
    // The application may write both; cancelling wins.
    if (existsIn(handoffDir, "cancelled")) {
      return base::fail("更新交接已取消 / Update handoff cancelled");
    }
    if (existsIn(handoffDir, "accepted")) return {};
    clock.sleepFor(pollInterval);
  }
  return base::fail("原服务未确认交接 / Original service did not acknowledge handoff");
}

}  // namespace updater

#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "updater/launcher/release_state.h"

namespace updater {

// One started release. A background task waits for the process, records how it ended, closes
// its start log and then marks it done. Copies share the same process. Any thread may use it.
class releaseProcess {
 public:
  // A placeholder that never ends (for health checks of a process we did not start: pid names
  // it, 0 none).
  explicit releaseProcess(int pid = 0);

  int pid() const;
  // True once the process has ended and err() is set.
  bool done() const;
  // Waits up to the time-out for the end; true once ended.
  bool waitDone(std::chrono::milliseconds timeout) const;
  void waitDoneForever() const;
  // How it ended: nothing for exit code 0, else "exit status N", the signal, or the wait failure.
  // Only meaningful after done().
  std::optional<base::Error> err() const;

  // Ends the process if it still runs: asks it to terminate, gives it stopWait, kills it and
  // gives it stopWait again. Fails with the kill error or "停止失败版本超时 / Timed out stopping
  // failed release".
  base::Result<void> stop(std::chrono::milliseconds stopWait = std::chrono::seconds(10)) const;

  struct Shared;

 private:
  explicit releaseProcess(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  friend base::Result<releaseProcess> launchRelease(const std::string&, const releaseState&,
                                                    const releaseRef&,
                                                    const std::vector<std::string>&);
  std::shared_ptr<Shared> shared_;
};

// Starts the release's program (root / Dir / Exe) with the arguments, the installation root as
// working directory and the release variables in its environment; its output goes to
// "logs/release-start.log". Does not wait.
base::Result<releaseProcess> launchRelease(const std::string& root, const releaseState& state,
                                           const releaseRef& release,
                                           const std::vector<std::string>& args);

// True when an argument asks for the maintenance command.
bool hasMaintenanceArgument(const std::vector<std::string>& args);

// The environment a release gets: ours without the release variables, then ORVANE_INSTALL_ROOT
// and, unless legacy, ORVANE_RELEASE_ROOT.
std::vector<std::string> releaseEnvironment(const std::vector<std::string>& own,
                                            const std::string& root, const std::string& releaseDir,
                                            bool legacy);

}  // namespace updater

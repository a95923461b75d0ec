/*
 * Starts a child with posix_spawn and later waits for its end. The id that startSupervised answers
 * goes to waitForChildEnd, which turns the wait status into an exit code or a named signal. The
 * posix_spawn functions return their error instead of setting errno, so rc carries the first
 * failure past the remaining steps to the clean-up.
 */
#include "platform/supervised_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

// The pointers borrow the strings' own buffers, so items must stay alive and unchanged while the
// result is used. A null pointer ends the array: two items give three entries.
std::vector<char*> cStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// A detached child gets its own session and default signal handling, so a console interrupt
// meant for us does not reach it, and our caught signals are not inherited as ignored.
int prepareAttributes(posix_spawnattr_t& attr, bool shareConsole) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (!shareConsole) flags |= POSIX_SPAWN_SETSID;
  int rc = posix_spawnattr_setflags(&attr, flags);
  // The child would otherwise inherit the calling thread's mask and never receive the signals
  // blocked there.
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  return rc;
}

int prepareFileActions(posix_spawn_file_actions_t& actions, const SupervisedStart& start) {
  int rc = 0;
  if (!start.shareConsole) {
    rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
      // File actions run in the order they are added, so a relative outputPath is opened from our
      // folder, before the change to workingDir.
      rc = posix_spawn_file_actions_addopen(&actions, 1, start.outputPath.c_str(),
                                            O_WRONLY | O_APPEND | O_CREAT, 0644);
    }
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // Keeps our other open descriptors out of the child; 0 to 2 stay as set up above or, with a
  // shared console, as inherited.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0 && !start.workingDir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, start.workingDir.c_str());
  }
  return rc;
}

std::string lowerSignalName(int signal) {
  std::string name = ::strsignal(signal) ? ::strsignal(signal) : "";
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name.empty() ? "signal " + std::to_string(signal) : name;
}

}  // namespace

base::Result<int> startSupervised(const SupervisedStart& start) {
  std::vector<std::string> argv{start.program};
  argv.insert(argv.end(), start.args.begin(), start.args.end());
  auto argvC = cStrings(argv);
  auto envC = cStrings(start.env);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  int rc = prepareAttributes(attr, start.shareConsole);
  if (rc == 0) rc = prepareFileActions(actions, start);
  pid_t pid = 0;
  if (rc == 0) {
    rc = ::posix_spawn(&pid, start.program.c_str(), &actions, &attr, argvC.data(), envC.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(base::pathError("start", start.program, rc));
  return int(pid);
}

base::Result<ChildEnd> waitForChildEnd(int pid) {
  int status = 0;
  for (;;) {
    const pid_t rc = ::waitpid(pid_t(pid), &status, 0);
    if (rc == pid_t(pid)) break;
    // A wait interrupted by a signal starts over; other failures, such as ECHILD for a process
    // that is not our child, end it.
    if (rc < 0 && errno != EINTR) return std::unexpected(base::systemError(errno));
  }
  ChildEnd end;
  // An exit with 3 gives exitCode 3 and signal 0; an end by SIGKILL gives exitCode 0, signal 9 and
  // "killed".
  if (WIFEXITED(status)) {
    end.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
    end.signalName = lowerSignalName(end.signal);
  }
  return end;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> out;
  // environ can itself be null, for instance after clearenv, which gives an empty list.
  for (char** entry = environ; entry && *entry; ++entry) out.emplace_back(*entry);
  return out;
}

std::string resolveProgramPath(const std::string& path) {
  return path;
}

}  // namespace platform

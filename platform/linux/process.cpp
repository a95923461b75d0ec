/*
 * Answers questions about processes from the text and links under /proc, and signals, starts and
 * collects processes through system calls. The status queries share one path: the status line is
 * read whole, split into fields after the command name, and one field is picked by its position.
 * Starting builds the spawn attributes and file actions first, then hands both to posix_spawn. The
 * id it returns stays a child of this process, so its exit status has to be collected later with
 * reapChild or waitChild. No state is kept here between calls.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <thread>

#include "platform/files.h"

extern char** environ;

namespace platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Succeeds only when the whole text is a number: "123" parses, while "self", "12a" and an empty
// text do not. A leading minus is accepted, so callers that need a positive value test for it
// themselves.
bool parseInt(std::string_view text, int64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The fields of /proc/PID/stat after the command name, starting with the state (field 3).
base::Result<std::vector<std::string_view>> statFields(const std::string& stat) {
  // The command name may itself contain spaces and brackets, so the last ')' ends it. For "42 (a)
  // b) S 1 42" the fields are "S", "1", "42"; stopping at the first ')' would shift them all by
  // one.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return base::fail("malformed process status");
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return fields;
}

base::Result<std::string> readStat(int pid) {
  if (pid <= 0) return std::unexpected(base::systemError(ESRCH));
  return readFile("/proc/" + std::to_string(pid) + "/stat");
}

// Boot time in seconds since 1970, from the kernel's own record.
base::Result<int64_t> bootTimeSeconds() {
  auto stat = readFile("/proc/stat");
  if (!stat) return std::unexpected(stat.error());
  // The leading line break ties the match to the start of a line; the value follows the 7 matched
  // characters.
  const size_t at = stat->find("\nbtime ");
  if (at == std::string::npos) return base::fail("boot time unknown");
  const size_t start = at + 7;
  const size_t end = stat->find('\n', start);
  int64_t seconds = 0;
  if (!parseInt(std::string_view(*stat).substr(start, end - start), seconds)) {
    return base::fail("boot time unknown");
  }
  return seconds;
}

base::Result<std::string> readLink(const std::string& path) {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(base::pathError("readlink", path, errno));
    // readlink cuts a long target short without an error and adds no terminator. A completely
    // filled buffer may therefore be a cut one, so it is doubled and read again.
    if (size_t(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
    buffer.resize(buffer.size() * 2);
  }
}

// The kernel marks a program file that was replaced or removed since the start; callers want
// the path it was started from.
std::string withoutDeletedMark(std::string path) {
  // A file that really bears this ending still exists under its full name and keeps it; otherwise
  // "/opt/app (deleted)" becomes "/opt/app".
  if (path.ends_with(kDeletedSuffix) && !std::filesystem::exists(path)) {
    path.resize(path.size() - kDeletedSuffix.size());
  }
  return path;
}

base::Result<void> sendSignal(int pid, int signal) {
  // kill takes zero and negative ids as process groups or as everything we may signal, so they
  // must not reach it.
  if (pid <= 0) return std::unexpected(base::systemError(ESRCH));
  if (::kill(pid_t(pid), signal) != 0) return std::unexpected(base::systemError(errno));
  return {};
}

// The pointers borrow the strings' own storage: items must stay alive and unchanged while they are
// used. The closing null marks the end of the list for exec.
std::vector<char*> cStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

int exitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: death by SIGKILL (9) gives 137, the same number as a plain
  // exit with 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Spawn attributes for a process that shares nothing with us: own session, default signal
// handling, no blocked signals.
int prepareAttributes(posix_spawnattr_t& attr) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The two signal sets below take effect only with their flags set here. Resetting to default
  // matters because ignored signals would otherwise stay ignored across exec.
  int rc = posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  return rc;
}

// stdin and output from the null device, our other descriptors closed, the working folder set.
int prepareFileActions(posix_spawn_file_actions_t& actions, const std::string& workingDir) {
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Actions run in the order added: descriptor 1 must already be the null device when 2 is copied
  // from it.
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0 && !workingDir.empty()) {
    // The folder changes before the program is executed, so a relative program path is looked up
    // from workingDir.
    rc = posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  }
  return rc;
}

}  // namespace

base::Result<std::vector<int>> listProcessIds() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return std::unexpected(base::pathError("open", "/proc", ec.value()));
  std::vector<int> pids;
  for (const auto& entry : it) {
    int64_t pid = 0;
    if (parseInt(entry.path().filename().string(), pid) && pid > 0) pids.push_back(int(pid));
  }
  return pids;
}

base::Result<std::string> processExecutablePath(int pid) {
  if (pid <= 0) return std::unexpected(base::systemError(ESRCH));
  auto path = readLink("/proc/" + std::to_string(pid) + "/exe");
  if (!path) return path;
  return withoutDeletedMark(std::move(*path));
}

base::Result<std::string> currentExecutablePath() {
  auto path = readLink("/proc/self/exe");
  if (!path) return path;
  return withoutDeletedMark(std::move(*path));
}

std::optional<std::string> pinnedOwnImage() {
  return std::nullopt;  // a running program's file may be renamed, replaced or removed
}

bool processExists(int pid) {
  const auto stat = readStat(pid);
  // Any failure to read the status counts as gone, not only a missing process.
  if (!stat) return false;
  const auto fields = statFields(*stat);
  if (!fields || fields->empty()) return false;
  const std::string_view state = (*fields)[0];
  return state != "Z" && state != "X" && state != "x";
}

base::Result<int> parentProcessId(int pid) {
  const auto stat = readStat(pid);
  if (!stat) return std::unexpected(stat.error());
  const auto fields = statFields(*stat);
  if (!fields) return std::unexpected(fields.error());
  constexpr size_t kParentIndex = 4 - 3;  // field 4, counted from the state (field 3)
  int64_t parent = 0;
  if (fields->size() <= kParentIndex || !parseInt((*fields)[kParentIndex], parent)) {
    return base::fail("malformed process status");
  }
  return int(parent);
}

base::Result<int64_t> processStartTicks(int pid) {
  const auto stat = readStat(pid);
  if (!stat) return std::unexpected(stat.error());
  const auto fields = statFields(*stat);
  if (!fields) return std::unexpected(fields.error());
  constexpr size_t kStartTimeIndex = 22 - 3;  // field 22, counted from the state (field 3)
  int64_t startJiffies = 0;
  if (fields->size() <= kStartTimeIndex || !parseInt((*fields)[kStartTimeIndex], startJiffies)) {
    return base::fail("malformed process status");
  }
  const auto boot = bootTimeSeconds();
  if (!boot) return std::unexpected(boot.error());
  const int64_t hz = ::sysconf(_SC_CLK_TCK);
  // Multiplying before dividing keeps fractions of a second: at 100 ticks a second, 12345 ticks
  // give 1'234'500'000 units, or 123.45 s after boot. The boot time itself is in whole seconds.
  const int64_t unix100ns = *boot * 10'000'000 + startJiffies * 10'000'000 / (hz > 0 ? hz : 100);
  return ticksFromUnix100ns(unix100ns);
}

base::Result<void> killProcess(int pid) {
  return sendSignal(pid, SIGKILL);
}

base::Result<void> terminateProcess(int pid) {
  return sendSignal(pid, SIGTERM);
}

base::Result<int> startDetached(const StartOptions& options) {
  std::vector<std::string> argv{options.program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  auto argvC = cStrings(argv);
  std::vector<char*> envC;
  // A list that is set but empty gives the child an empty environment; only an unset one passes on
  // ours.
  if (options.env) envC = cStrings(*options.env);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  int rc = prepareAttributes(attr);
  if (rc == 0) rc = prepareFileActions(actions, options.workingDir);
  pid_t pid = 0;
  if (rc == 0) {
    // posix_spawn returns the error number itself, so rc is reported below rather than errno.
    rc = ::posix_spawn(&pid, options.program.c_str(), &actions, &attr, argvC.data(),
                       options.env ? envC.data() : environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(base::pathError("start", options.program, rc));
  return int(pid);
}

std::optional<int> reapChild(int pid) {
  if (pid <= 0) return std::nullopt;
  int status = 0;
  const pid_t rc = ::waitpid(pid_t(pid), &status, WNOHANG);
  // waitpid gives 0 while the child runs and -1 when there is no such child. A collected status is
  // gone, so a second call for the same child finds nothing.
  if (rc != pid_t(pid)) return std::nullopt;
  return exitStatusOf(status);
}

std::optional<int> waitChild(int pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // waitpid has no time-out, so this polls every 10 ms. The child is checked before the deadline,
  // so a zero time-out still collects one that has already ended.
  for (;;) {
    int status = 0;
    const pid_t rc = ::waitpid(pid_t(pid), &status, WNOHANG);
    if (rc == pid_t(pid)) return exitStatusOf(status);
    if (rc < 0 && errno != EINTR) return std::nullopt;  // not our child
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace platform

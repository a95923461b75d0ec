/*
 * Starts a program with pipes on its stdin and stdout, feeds it, collects its output and reaps it.
 * The line readers draw on buffer_, which fill() extends by one read at a time until outputEnded_
 * is set; from then on fill() reports the end without touching the descriptor. waitExit() records
 * exitStatus_ once, and both kill() and the destructor check it, so a process already reaped is
 * not signalled through this object. The remaining functions send signals to a process by number
 * and manage a temporary folder.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// The map keeps one value per name. Removals come before additions, so a name listed in both
// unsetEnv and setEnv ends up set.
std::vector<std::string> buildEnvironment(const ChildProcess::Options& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // Only the first "=" separates: "A=b=c" gives the name "A" and the value "b=c".
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : options.unsetEnv) env.erase(name);
  for (const auto& [name, value] : options.setEnv) env[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// The result points into items, so the strings must stay alive and unchanged until the spawn is
// done. The null at the end marks where argv and envp stop.
std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Never negative, because poll() takes a negative time-out as "wait for ever".
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : int(left.count());
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::string& program,
                                                const Options& options) {
  int in[2], out[2];
  // Close-on-exec keeps the original descriptors out of the started program. The copies that dup2
  // makes at 0 and 1 lack the flag, so they alone survive. Without it the child would hold the
  // write end of its own stdin and never see that end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (!options.stderrPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  if (!options.workDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  }
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings = buildEnvironment(options);
  auto argv = pointers(argStrings);
  auto envp = pointers(envStrings);

  ChildProcess child;
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc) below.
  const int rc =
      ::posix_spawn(&child.pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The child's ends are closed here whether or not the spawn worked. If this process kept out[1]
  // open, reading the child's output would never reach its end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ADD_FAILURE() << "spawn " << program << ": " << std::strerror(rc);
    return std::nullopt;
  }
  child.stdinFd_ = in[1];
  child.stdoutFd_ = out[0];
  return child;
}

// The source is left with -1 for its process and descriptors, so its destructor kills and closes
// nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdinFd_(std::exchange(other.stdinFd_, -1)),
      stdoutFd_(std::exchange(other.stdoutFd_, -1)),
      buffer_(std::move(other.buffer_)),
      outputEnded_(other.outputEnded_),
      exitStatus_(other.exitStatus_),
      seen_(std::move(other.seen_)) {}

ChildProcess::~ChildProcess() {
  closeStdin();
  // A child that waitExit has not collected yet is killed first, then waited for, so that it does
  // not stay behind as a zombie.
  if (pid_ > 0 && !exitStatus_) {
    kill();
    waitExit(5s);
  }
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

bool ChildProcess::write(const std::string& bytes) {
  if (stdinFd_ < 0) return false;
  // A child that stopped reading must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  size_t done = 0;
  while (done < bytes.size()) {
    // A pipe may take only part of the bytes, so the loop goes on from done. The call blocks while
    // the pipe is full and the child is not reading.
    const ssize_t n = ::write(stdinFd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

bool ChildProcess::writeLine(const std::string& line) {
  return write(line + "\n");
}

void ChildProcess::closeStdin() {
  if (stdinFd_ >= 0) {
    ::close(stdinFd_);
    // With -1 a second call does nothing and write() returns false.
    stdinFd_ = -1;
  }
}

void ChildProcess::closeStdout() {
  if (stdoutFd_ >= 0) {
    ::close(stdoutFd_);
    stdoutFd_ = -1;
  }
  // Makes fill() report the end instead of polling a closed descriptor; lines already buffered can
  // still be read.
  outputEnded_ = true;
}

ChildProcess::Fill ChildProcess::fill(Clock::time_point deadline) {
  if (outputEnded_) return Fill::kEnd;
  pollfd p{stdoutFd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, remainingMs(deadline));
  if (ready <= 0) return Fill::kTimeout;
  char chunk[65536];
  const ssize_t n = ::read(stdoutFd_, chunk, sizeof chunk);
  // A closed write end also wakes poll(), and read() then returns 0, which is the end of output.
  if (n <= 0) {
    // Nothing was added, but kData makes the caller look again and call fill() with the same
    // deadline.
    if (n < 0 && errno == EINTR) return Fill::kData;
    outputEnded_ = true;
    return Fill::kEnd;
  }
  buffer_.append(chunk, size_t(n));
  return Fill::kData;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  // waitpid can collect a child only once, so later calls answer from the stored status.
  if (exitStatus_) return exitStatus_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG returns at once while the child runs, which lets the loop keep its own deadline.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // An exit code is kept as it is; a signal is added to 128, so SIGKILL (9) gives 137, equal
      // to kKilledExitStatus.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

void ChildProcess::kill() {
  // Once reaped, the number may belong to another process, so a known exit status blocks the
  // signal.
  if (pid_ > 0 && !exitStatus_) ::kill(pid_, SIGKILL);
}

bool requestStop(int pid) {
  // Zero and negative numbers address process groups in kill(), so they are refused, here and in
  // the two functions below.
  return pid > 0 && ::kill(pid, SIGTERM) == 0;
}

bool requestInterrupt(int pid) {
  return pid > 0 && ::kill(pid, SIGINT) == 0;
}

bool requestHangUp(int pid) {
  return pid > 0 && ::kill(pid, SIGHUP) == 0;
}

bool stopRequestsReachOtherProcesses() {
  return true;
}

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    std::ostringstream name;
    name << "vt-" << ::getpid() << "-" << std::hex << rd();
    const auto candidate = base / name.str();
    // False means the folder already exists; the loop then draws another name, so the test never
    // shares a folder it did not create.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports failure without throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testing_support

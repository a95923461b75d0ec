#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

using namespace std::chrono_literals;

// The exit status of a child ended by ChildProcess::kill (as by SIGKILL on Linux).
inline constexpr int kKilledExitStatus = 128 + 9;

// A program started for a test with pipes on its stdin and stdout. Stderr goes to the test's own
// stderr (or a file). The child is killed and reaped when the object goes away.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> args;              // argv[1..]
    std::map<std::string, std::string> setEnv;  // added to (or replacing in) the test's environment
    std::vector<std::string> unsetEnv;          // removed from the environment
    std::string workDir;                        // empty: the test's own
    std::string stderrPath;                     // empty: inherit the test's stderr
  };

  // Starts program; fails the current test (and returns nullopt) when it cannot.
  static std::optional<ChildProcess> start(const std::string& program, const Options& options);
  static std::optional<ChildProcess> start(const std::string& program) {
    return start(program, Options{});
  }

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Writes text plus "\n" to the child's stdin. False once the pipe is closed or broken.
  bool writeLine(const std::string& line);
  // Writes raw bytes (no line end added).
  bool write(const std::string& bytes);
  void closeStdin();
  // Stops reading the child's output: its further writes fail with a broken pipe.
  void closeStdout();

  // The next stdout line without its "\n"; nullopt on time-out or end of output.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s);
  // True when stdout reached its end within the time-out with no further line.
  bool waitEndOfOutput(std::chrono::milliseconds timeout = 10s);
  // Reads lines until one contains needle; every line read is kept in linesSeen().
  std::optional<std::string> readLineContaining(const std::string& needle,
                                                std::chrono::milliseconds timeout = 10s);
  const std::vector<std::string>& linesSeen() const { return seen_; }
  // Everything the child writes from here to the end of its output (or the time-out), whole.
  std::string restOfOutput(std::chrono::milliseconds timeout = 10s);

  // The exit status (or 128 + signal) once the child ends within the time-out.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = 10s);
  // Ends the child at once; its exit status is then kKilledExitStatus.
  void kill();

 private:
  ChildProcess() = default;
  enum class Fill { kData, kEnd, kTimeout };
  Fill fill(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  std::string buffer_;
  bool outputEnded_ = false;
  std::optional<int> exitStatus_;
  std::vector<std::string> seen_;
};

// Asks the process to stop as a service manager would (a terminate request); false when the
// request could not be sent.
bool requestStop(int pid);
// Interrupts the process as Ctrl+C at its terminal would; false when that could not be sent.
bool requestInterrupt(int pid);
// Tells the process its terminal went away; false where no other process can say so (Windows
// gives a program its console's close only when that console closes).
bool requestHangUp(int pid);
// False where requestStop cannot reach another process (Wine attaches no process to another's
// console), so that tests skip what needs it.
bool stopRequestsReachOtherProcesses();

// A fresh folder under the system temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Polls a file until it contains needle; returns the content then, or nullopt on time-out.
std::optional<std::string> waitForFileContaining(const std::string& path, const std::string& needle,
                                                 std::chrono::milliseconds timeout = 10s);

// The built program of that name next to the test binaries, with the platform's program
// suffix (inline: the folder is known only where test binaries are compiled).
inline std::string binPath(const std::string& name) {
#ifdef VISTEL_BIN_DIR
  return std::string(VISTEL_BIN_DIR) + "/" + name + VISTEL_EXE_SUFFIX;
#else
  return name;
#endif
}

}  // namespace testing_support

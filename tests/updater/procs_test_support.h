#pragma once

// Helpers for the updater program and process tests: temporary folders, a fast clock, real
// helper processes and running the real updater binary.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/supervised_process.h"
#include "tests/support/child_process.h"
#include "tests/support/updater_fixtures.h"

namespace updater::testing {

namespace fs = std::filesystem;

inline const std::string kTestChild =
    std::string(VISTEL_BIN_DIR) + "/test-child" + VISTEL_EXE_SUFFIX;
inline const std::string kUpdaterBin = std::string(VISTEL_BIN_DIR) + "/updater" + VISTEL_EXE_SUFFIX;

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("updprog-" + std::to_string(platform::currentPid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str(const std::string& sub = "") const { return (path_ / sub).string(); }

 private:
  fs::path path_;
};

// Time that moves as fast as it is waited for: each sleep advances it by the asked duration
// but takes only a millisecond of real time, so long time-outs run out in moments.
class FastClock final : public base::Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  void sleepFor(std::chrono::nanoseconds d) const override {
    ++sleeps;
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  mutable int sleeps = 0;

 private:
  mutable std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

inline std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Copies the helper program to path (executable), for processes that run "from" a folder.
inline void installChild(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file(kTestChild, path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms(0755));
}

inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A helper process of ours, killed and collected when dropped.
class ChildProcess {
 public:
  // mode: "sleep", "exit" or "ignore-term"; program: a copy of the helper, or the helper itself.
  // The constructor returns once the process has set itself up (it wrote its report).
  explicit ChildProcess(const std::string& mode, const std::string& program = kTestChild,
                        std::string report = "", int sleepMs = 30000) {
    static std::atomic<int> counter{0};
    const bool ownReport = report.empty();
    if (ownReport) {
      report =
          (fs::temp_directory_path() / ("child-report-" + std::to_string(platform::currentPid()) +
                                        "-" + std::to_string(counter++)))
              .string();
    }
    platform::StartOptions options;
    options.program = program;
    std::vector<std::string> env;
    for (const std::string& entry : platform::currentEnvironment()) {
      if (!entry.starts_with("TEST_CHILD_")) env.push_back(entry);
    }
    env.push_back("TEST_CHILD_MODE=" + mode);
    env.push_back("TEST_CHILD_SLEEP_MS=" + std::to_string(sleepMs));
    env.push_back("TEST_CHILD_REPORT=" + report);
    options.env = env;
    auto started = platform::startDetached(options);
    pid_ = started ? *started : -1;
    if (pid_ > 0) waitUntil([&] { return fs::exists(report); });
    if (ownReport) fs::remove(report);
  }
  ~ChildProcess() {
    // Only a child still ours is killed: an id already collected may belong to anyone now.
    if (pid_ > 0 && !reaped_) endChild(pid_);
  }
  int pid() const { return pid_; }

  // Kills and collects a process someone else started for us when dropped.
  class adopt {
   public:
    explicit adopt(int pid) : pid_(pid) {}
    ~adopt() {
      if (pid_ > 0) endChild(pid_);
    }
    adopt(const adopt&) = delete;
    adopt& operator=(const adopt&) = delete;

   private:
    int pid_;
  };
  // Kills a child of ours that still runs and collects it.
  static void endChild(int pid) {
    if (platform::reapChild(pid)) return;
    (void)platform::killProcess(pid);
    platform::waitChild(pid, std::chrono::seconds(10));
  }

  // Waits for the process to end and answers its exit status (128 + signal when killed).
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto status = platform::waitChild(pid_, timeout);
    if (status) reaped_ = true;
    return status;
  }

 private:
  int pid_ = -1;
  bool reaped_ = false;
};

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Text with the line ends a Windows C runtime writes ("\r\n" for each "\n") back to "\n".
inline std::string withLineFeeds(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

// Runs a program to its end with the arguments, capturing its output.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             const fs::path& scratch) {
  const std::string errPath = (scratch / "run.err").string();
  ProgramRun run;
  testing_support::ChildProcess::Options options;
  options.args = args;
  options.stderrPath = errPath;
  if (auto child = testing_support::ChildProcess::start(program, options)) {
    child->closeStdin();
    run.out = withLineFeeds(child->restOfOutput(std::chrono::seconds(60)));
    run.exitCode = child->waitExit(std::chrono::seconds(60)).value_or(-1);
  }
  run.err = withLineFeeds(readText(errPath));
  fs::remove(errPath);
  return run;
}

// A report written by the helper program: its "key=value" lines.
inline std::multimap<std::string, std::string> readReport(const fs::path& path) {
  std::multimap<std::string, std::string> out;
  std::istringstream in(readText(path));
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

// The part a racing helper process plays (its registered body calls this with its pipes and a
// take that answers whether it won): ready, then on the word all take at once; the answer goes
// back, and what was won stays held until the helper is killed.
inline int playRacer(int toParent, int fromParent, const std::function<bool()>& take) {
  testsupport::writeByte(toParent, 'r');
  if (testsupport::readByte(fromParent, std::chrono::seconds(60)) != 'g') return 1;
  testsupport::writeByte(toParent, take() ? 'w' : 'l');
  testsupport::readByte(fromParent, std::chrono::seconds(60));
  return 0;
}

// Lets `processes` helpers (running the registered body, which plays playRacer) and `threads`
// threads of this process (running take, which answers what it won or nothing) go for the same
// thing at one moment, and answers how many won. Everything won is let go before it returns.
template <typename Held>
int raceToTake(const std::string& body, const std::vector<std::string>& args, int processes,
               int threads, const std::function<std::optional<Held>()>& take) {
  std::vector<testsupport::UpdaterChild> racers;
  for (int i = 0; i < processes; ++i) racers.push_back(testsupport::startUpdaterChild(body, args));
  for (const auto& racer : racers) {
    if (testsupport::readByte(racer.fromChild, std::chrono::seconds(60)) != 'r') return -1;
  }
  std::atomic<bool> go{false};
  std::vector<std::optional<Held>> held(static_cast<size_t>(threads));
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      if (auto won = take()) held[size_t(i)].emplace(std::move(*won));
    });
  }
  go = true;
  for (const auto& racer : racers) testsupport::writeByte(racer.toChild, 'g');
  for (auto& t : running) t.join();
  int winners = 0;
  for (const auto& h : held) winners += h ? 1 : 0;
  for (const auto& racer : racers) {
    winners += testsupport::readByte(racer.fromChild, std::chrono::seconds(60)) == 'w' ? 1 : 0;
  }
  for (const auto& racer : racers) {
    testsupport::killUpdaterChild(racer.pid);
    testsupport::waitChild(racer.pid);
    testsupport::closePipe(racer.fromChild);
    testsupport::closePipe(racer.toChild);
  }
  return winners;
}

}  // namespace updater::testing

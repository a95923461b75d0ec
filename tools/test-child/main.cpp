// Test helper started by the process tests. Behaviour comes from the environment, since some
// callers fix the arguments:
//   TEST_CHILD_MODE    "exit" ends at once, "ignore-term" ignores terminate requests and sleeps,
//                      anything else sleeps
//   TEST_CHILD_SLEEP_MS how long to sleep (default 30000), so strays end by themselves
//   TEST_CHILD_REPORT  file to write "key=value" lines about this process into
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/signals.h"

namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// Written under a temporary name and renamed, so a reader never sees half a report.
void writeReport(const std::string& path, int argc, char** argv) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary);  // "\n" line ends on every system
    out << "pid=" << platform::currentPid() << "\n";
#ifndef _WIN32
    // Sessions and /proc are Linux's; the Windows tests do not ask for them.
    out << "sid=" << ::getsid(0) << "\n";
    std::error_code ec;
    out << "stdin=" << std::filesystem::read_symlink("/proc/self/fd/0", ec).string() << "\n";
#endif
    out << "cwd=" << std::filesystem::current_path().string() << "\n";
    out << "argc=" << argc - 1 << "\n";
    for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
  }
  std::rename(temp.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = env("TEST_CHILD_MODE");
  // A watch that is never waited on holds every terminate request: the program ignores them.
  std::optional<platform::StopSignalWatch> ignoring;
  if (mode == "ignore-term") {
    if (auto watch = platform::StopSignalWatch::start()) ignoring.emplace(std::move(*watch));
  }
  if (const std::string report = env("TEST_CHILD_REPORT"); !report.empty()) {
    writeReport(report, argc, argv);
  }
  if (mode == "exit") return 0;
  const long ms = std::strtol(env("TEST_CHILD_SLEEP_MS", "30000").c_str(), nullptr, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

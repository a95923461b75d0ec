// Time from starting the launcher to the first health answer of the release it starts, against
// starting the same release program directly to its first health answer.
// Usage: bench_launcher_overhead <work folder> <updater> <fixture-app> <port> [rounds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/report.h"
#include "platform/process.h"
#include "updater/launcher/http_probe.h"
#include "updater/launcher/release_state.h"
#include "updater/procs/processes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sets up a launcher and one release in an emptied work folder, then times how long each takes
// from start to a healthy HTTP answer. main calls install once; each round then runs
// startToHealthy for the launcher and for the release program, which starts the process, polls
// through waitHealthy and clears up through stopAll. Both are probed on the same port, so one must
// be gone before the other starts, or its answer would be counted for the wrong program.
constexpr const char* kVersion = "1.0.0";

// root and port must be set before install runs, which fills in launcher and release from them.
struct Installation {
  std::string root;
  std::string launcher;  // the updater under the application's name: launcher mode
  std::string release;   // the release's own program file
  int port = 0;
};

// copy_file throws when its target exists, so the root must be free of an earlier installation;
// main empties it first.
bool install(Installation& in, const std::string& updaterBin, const std::string& fixtureBin) {
  const std::string dir = ".updates/releases/candidate-1";
  fs::create_directories(fs::path(in.root) / dir);
  in.launcher = in.root + "/zembrick.exe";
  in.release = in.root + "/" + dir + "/zembrick.exe";
  fs::copy_file(updaterBin, in.launcher);
  fs::copy_file(fixtureBin, in.release);
  // The temporary stream closes at the end of the statement, so the settings are written out
  // before a program starts.
  std::ofstream(in.root + "/" + dir + "/fixture.json")
      << "{\"version\":\"" << kVersion << "\",\"port\":" << in.port << "}";
  updater::releaseState state;
  state.Exe = "zembrick.exe";
  // dir stays relative to the root here, while in.release holds the path with the root in front.
  state.Current = {dir, kVersion, false};
  state.LauncherInstalled = true;
  state.HealthPort = in.port;
  state.HealthPath = "/api/health";
  const auto saved = updater::saveReleaseState(in.root, state);
  if (!saved) std::fprintf(stderr, "saveReleaseState: %s\n", saved.error().text().c_str());
  return saved.has_value();
}

// Polls the health endpoint as fast as it refuses; the time of the first 200 answer.
bool waitHealthy(const std::string& url, std::chrono::milliseconds limit) {
  updater::HttpProbeOptions options;
  options.timeout = 1s;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The deadline is checked between probes, so a probe begun just before it can still end after
  // it.
  while (std::chrono::steady_clock::now() < deadline) {
    const auto answer = updater::httpProbeGet(url, options);
    if (answer && answer->status == 200) return true;
    // A refused connection fails at once; without this pause the loop would take processor time
    // from the program being timed.
    std::this_thread::sleep_for(500us);
  }
  return false;
}

// Ends the started process and anything it left running from the installation.
void stopAll(int pid, const std::string& root) {
  (void)platform::terminateProcess(pid);
  if (!platform::waitChild(pid, 15s)) {
    (void)platform::killProcess(pid);
    (void)platform::waitChild(pid, 5s);
  }
  // Ending pid may leave other processes of the installation running. The first 100 rounds of 10
  // ms, about a second, let them leave by themselves, round 100 kills the rest, and the remaining
  // rounds wait for those to go. A failed listing also ends the wait.
  for (int round = 0; round < 200; ++round) {
    const auto left = updater::findInstallProcesses(root);
    if (!left || left->empty()) return;
    if (round == 100) {
      for (const auto& p : *left) (void)platform::killProcess(p.pid);
    }
    std::this_thread::sleep_for(10ms);
  }
}

// Milliseconds from start to the first health answer; negative when it never came.
double startToHealthy(const Installation& in, const std::string& program) {
  platform::StartOptions options;
  options.program = program;
  options.workingDir = in.root;
  const std::string url = "http://127.0.0.1:" + std::to_string(in.port) + "/api/health";
  // Started before startDetached, so creating the process counts towards the result.
  const bench::Stopwatch clock;
  const auto pid = platform::startDetached(options);
  if (!pid) {
    std::fprintf(stderr, "start %s: %s\n", program.c_str(), pid.error().text().c_str());
    return -1;
  }
  const bool healthy = waitHealthy(url, 20s);
  // Read before stopAll, whose waits would otherwise be added to the time.
  const double ms = clock.milliseconds();
  stopAll(*pid, in.root);
  return healthy ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: bench_launcher_overhead <work folder> <updater> <fixture-app> <port> "
                 "[rounds]\n");
    return 2;
  }
  Installation in;
  fs::remove_all(argv[1]);
  fs::create_directories(argv[1]);
  // canonical needs an existing folder, hence the create_directories before it.
  in.root = fs::canonical(argv[1]).string();
  in.port = std::atoi(argv[4]);
  const int rounds = argc > 5 ? std::atoi(argv[5]) : 10;
  if (!install(in, argv[2], argv[3])) return 1;

  std::vector<double> launcher, direct;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms the page cache
    const double viaLauncher = startToHealthy(in, in.launcher);
    const double directly = startToHealthy(in, in.release);
    if (viaLauncher < 0 || directly < 0) {
      std::fprintf(stderr, "no health answer (launcher %.1f ms, direct %.1f ms); see %s/logs\n",
                   viaLauncher, directly, in.root.c_str());
      // Returning here skips the final remove_all, so the logs named in the message stay readable.
      return 1;
    }
    if (round >= 0) {
      launcher.push_back(viaLauncher);
      direct.push_back(directly);
    }
  }

  const double median = bench::quantile(launcher, 0.5);
  const double reference = bench::quantile(direct, 0.5);
  std::printf(
      "launcher to first health answer: median %.1f ms, max %.1f ms; "
      "release started directly: median %.1f ms\n",
      median, bench::quantile(launcher, 1.0), reference);
  bench::Extra extra = {{"max", bench::number(bench::quantile(launcher, 1.0))},
                        {"rounds", std::to_string(rounds)},
                        {"ref_name", "direct-start"}};
  // The fixed 20 ms carries most weight for quick starts: a reference of 100 ms allows 125 ms, one
  // of 1000 ms allows 1070 ms.
  const bench::Extra goal = bench::goal("<=1.05*ref+20ms", median <= 1.05 * reference + 20);
  extra.insert(extra.end(), goal.begin(), goal.end());
  bench::printResult("launcher_overhead", median, "ms", reference, extra);
  fs::remove_all(in.root);
  return 0;
}

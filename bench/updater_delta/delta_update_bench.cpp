// An in-place update from a delta package against the same update from the full package it
// equals, of a generated release: 2 % of the files changed by a few bytes, one file added and one
// removed. Each update runs in a child process of its own, so its peak memory is its own.
// Alternating rounds, medians; the delta's size against the full package's.
// Usage: bench_delta_update <work folder> <fixture-app> <port> [files] [MB] [rounds]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/fixture_app.h"
#include "bench/common/report.h"
#include "bench/common/tree.h"
#include "tools/delta-package/delta_maker.h"
#include "updater/inplace/flow.h"
#include "updater/inplace/timings.h"
#include "updater/procs/processes.h"
#include "updater/program/logger.h"

namespace fs = std::filesystem;

namespace {

// The release of a version: the fixture program, its settings, its manifest and the tree.
void makeRelease(const fs::path& dir, const fs::path& fixture, const std::string& version, int port,
                 const fs::path& tree) {
  bench::makeFixtureApplication(dir, fixture, version, port, tree);
  bench::writeText(dir / "update-manifest.json",
                   "{\"version\":\"" + version + "\",\"exe\":\"zembrick.exe\",\"preserve\":[]}");
}

// Every file of the tree, in a fixed order.
std::vector<fs::path> filesOf(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The next release's tree: every 50th file changed in 4 bytes, one file removed, one added.
void changeRelease(const fs::path& tree) {
  const auto files = filesOf(tree);
  for (size_t i = 0; i < files.size(); i += 50) {
    std::fstream file(files[i], std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(fs::file_size(files[i]) / 2));
    file.write("2.00", 4);
  }
  fs::remove(files[1]);
  std::string added(100 << 10, '\0');
  for (size_t i = 0; i < added.size(); ++i) added[i] = char((i * 2654435761u) >> 13);
  bench::writeText(tree / "added" / "new.dat", added);
}

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

struct Outcome {
  double seconds = 0;
  double peakMegabytes = 0;
  bool ok = false;
};

// The child's part: one in-place update of app from zip; its exit code.
int updateHere(const fs::path& app, const fs::path& zip, int port) {
  updater::updateLogger log{platform::File(), std::getenv("BENCH_DELTA_VERBOSE") != nullptr};
  updater::updateOptions options;
  options.zipPath = zip.string();
  options.installDir = app.string();
  options.exe = (app / "zembrick.exe").string();
  options.oldVersion = "1.0.0";
  options.newVersion = "2.0.0";
  options.healthPort = port;
  const int code = updater::inplace::runInPlaceFlow(log, options, bench::shortInPlaceTimings());
  (void)updater::stopInstallProcesses(app.string(), log, {});
  return code;
}

// One update in a new process of this program (not a fork: its peak memory is its own).
Outcome update(const fs::path& app, const fs::path& zip, int port) {
  std::fflush(nullptr);
  const std::string portText = std::to_string(port);
  const bench::Stopwatch clock;
  const pid_t child = fork();
  if (child == 0) {
    execl("/proc/self/exe", "bench_delta_update", "--update", app.c_str(), zip.c_str(),
          portText.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return {};
  Outcome outcome{clock.seconds(), double(usage.ru_maxrss) / 1024.0,
                  WIFEXITED(status) && WEXITSTATUS(status) == 0};
  if (!outcome.ok) {
    std::fprintf(stderr, "the update from %s failed (BENCH_DELTA_VERBOSE=1 shows its log)\n",
                 zip.c_str());
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--update") {
    return updateHere(argv[2], argv[3], std::atoi(argv[4]));
  }
  const auto parsed = bench::parseUpdateBenchArgs(argc, argv, "bench_delta_update", 200);
  if (!parsed) return 2;
  const auto& [work, fixture, port, files, megabytes, rounds] = *parsed;
  fs::remove_all(work);

  bench::makeTree(work / "tree", files, megabytes << 20, bench::TreeContent::Mixed, 17);
  const fs::path installed = work / "installed";
  makeRelease(installed, fixture, "1.0.0", port, work / "tree");
  fs::copy(work / "tree", work / "next-tree", fs::copy_options::recursive);
  changeRelease(work / "next-tree");
  const fs::path next = work / "next";
  makeRelease(next, fixture, "2.0.0", port, work / "next-tree");
  fs::remove_all(work / "next-tree");
  const fs::path oldZip = work / "old.zip", fullZip = work / "full.zip",
                 deltaZip = work / "delta.zip";
  if (!bench::zipTree(installed, oldZip) || !bench::zipTree(next, fullZip)) return 1;
  const bench::Stopwatch making;
  const auto made = delta_tool::makeDeltaPackage(oldZip, fullZip, deltaZip);
  if (!made) {
    std::fprintf(stderr, "make-delta: %s\n", made.error().text().c_str());
    return 1;
  }
  const double makeSeconds = making.seconds();
  fs::remove_all(next);
  fs::remove_all(work / "tree");
  const double sizeShare = double(fs::file_size(deltaZip)) / double(fs::file_size(fullZip));
  std::printf(
      "delta %ju bytes, full package %ju bytes (%.2f %%): %zu unchanged, %zu patched, %zu "
      "whole, %zu removed; made in %.1f s\n",
      uintmax_t(fs::file_size(deltaZip)), uintmax_t(fs::file_size(fullZip)), 100 * sizeShare,
      made->unchanged, made->patched, made->whole, made->removed, makeSeconds);

  const fs::path app = work / "App";
  std::vector<double> deltaTimes, fullTimes, deltaPeaks, fullPeaks;
  for (int round = 0; round < rounds; ++round) {
    for (const bool delta : {true, false}) {
      fs::remove_all(app);
      if (!run("cp -a '" + installed.string() + "' '" + app.string() + "'")) return 1;
      // The updater consumes its package.
      const fs::path zip = work / "update.zip";
      fs::copy_file(delta ? deltaZip : fullZip, zip, fs::copy_options::overwrite_existing);
      bench::syncDisks();
      const Outcome outcome = update(app, zip, port);
      if (!outcome.ok) return 1;
      (delta ? deltaTimes : fullTimes).push_back(outcome.seconds);
      (delta ? deltaPeaks : fullPeaks).push_back(outcome.peakMegabytes);
      bench::syncDisks();
    }
    std::printf(
        "round %d: delta update %.2f s (peak %.0f MB); full package %.2f s (peak %.0f MB)\n",
        round + 1, deltaTimes.back(), deltaPeaks.back(), fullTimes.back(), fullPeaks.back());
  }

  const double median = bench::quantile(deltaTimes, 0.5);
  const double referenceMedian = bench::quantile(fullTimes, 0.5);
  bench::Extra extra = {{"files", std::to_string(files)},
                        {"mb", std::to_string(megabytes)},
                        {"rounds", std::to_string(rounds)},
                        {"ref_name", "full-package-update"},
                        {"delta_share", bench::number(sizeShare)},
                        {"peak_mb", bench::number(bench::quantile(deltaPeaks, 1.0))},
                        {"ref_peak_mb", bench::number(bench::quantile(fullPeaks, 1.0))}};
  const bench::Extra goal = bench::goal("ratio<=1.2,delta_share<=0.03",
                                        median <= 1.2 * referenceMedian && sizeShare <= 0.03);
  extra.insert(extra.end(), goal.begin(), goal.end());
  bench::printResult("updater_delta", median, "s", referenceMedian, extra);
  fs::remove_all(work);
  return 0;
}

// A whole in-place update of a generated installation (backup, unpack, start and health probe
// of the fixture application) against what a script would do with the same data: `cp -a` of the
// installation, `unzip -o -q` of the package over it, `sync`. Alternating rounds, medians.
// Usage: bench_inplace_update <work folder> <fixture-app> <port> [files] [MB] [rounds]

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
#include "updater/inplace/flow.h"
#include "updater/inplace/timings.h"
#include "updater/procs/processes.h"
#include "updater/program/logger.h"

namespace fs = std::filesystem;

namespace {

// Hands the command to the shell and counts exit status 0 alone as success, so a chain joined with
// && counts as failed as soon as one of its steps fails.
bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

}  // namespace

// Exits with 2 when the arguments don't parse, 1 when a step fails and 0 once the result is
// printed, whether or not the goal was met.
int main(int argc, char** argv) {
  const auto parsed = bench::parseUpdateBenchArgs(argc, argv, "bench_inplace_update", 100);
  if (!parsed) return 2;
  const auto& [work, fixture, port, files, megabytes, rounds] = *parsed;
  // Wipes whatever the work folder holds, so it must never point at a folder with data to keep.
  fs::remove_all(work);

  // One tree for both versions: the update rewrites every file with the same bytes.
  bench::makeTree(work / "tree", files, megabytes << 20, bench::TreeContent::Mixed, 11);
  const fs::path installed = work / "installed";
  bench::makeFixtureApplication(installed, fixture, "1.0.0", port, work / "tree");
  const fs::path package = work / "package";
  bench::makeFixtureApplication(package, fixture, "2.0.0", port, work / "tree");
  bench::writeText(package / "update-manifest.json",
                   "{\"version\":\"2.0.0\",\"exe\":\"zembrick.exe\",\"preserve\":[]}");
  const fs::path zip = work / "update.zip";
  if (!bench::zipTree(package, zip)) return 1;
  // Only the installed copy has to outlive the setup: each round is copied afresh from it.
  fs::remove_all(package);
  fs::remove_all(work / "tree");

  const fs::path app = work / "App";
  const fs::path plain = work / "Plain";
  updater::updateLogger log{platform::File(), false};
  updater::updateOptions options;
  options.zipPath = zip.string();
  options.installDir = app.string();
  options.exe = (app / "zembrick.exe").string();
  options.oldVersion = "1.0.0";
  options.newVersion = "2.0.0";
  options.healthPort = port;
  // Ends in sync so that the time includes getting the data to disk, not just into the page cache.
  const std::string reference = "cp -a '" + plain.string() + "' '" + plain.string() +
                                ".backup' && unzip -o -q '" + zip.string() + "' -d '" +
                                plain.string() + "' && sync";

  std::vector<double> ours, plainTimes;
  for (int round = 0; round < rounds; ++round) {
    for (const fs::path& dir : {app, plain}) {
      fs::remove_all(dir);
      // The backup has to go as well: cp -a into an existing Plain.backup would put the copy
      // inside it, as Plain.backup/Plain, instead of creating it.
      fs::remove_all(dir.string() + ".backup");
      if (!run("cp -a '" + installed.string() + "' '" + dir.string() + "'")) return 1;
    }
    // Writes still pending from the two copies would otherwise be charged to the update.
    bench::syncDisks();
    const bench::Stopwatch update;
    const int code = updater::inplace::runInPlaceFlow(log, options, bench::shortInPlaceTimings());
    // The time is taken before the processes in the installation are stopped, so that cleanup
    // isn't measured; the exit code is looked at only afterwards, so a failed update gets the same
    // cleanup.
    ours.push_back(update.seconds());
    (void)updater::stopInstallProcesses(app.string(), log, {});
    if (code != 0) {
      std::fprintf(stderr, "the in-place update ended with exit code %d; see %s/logs\n", code,
                   app.c_str());
      // Leaves the work folder in place, so the logs named in the message can still be read.
      return 1;
    }
    bench::syncDisks();

    const bench::Stopwatch script;
    if (!run(reference)) return 1;
    plainTimes.push_back(script.seconds());
    std::printf(
        "round %d: in-place update %d files, %zu MB in %.2f s; cp -a + unzip + sync: %.2f s\n",
        round + 1, files, megabytes, ours.back(), plainTimes.back());
  }

  const double median = bench::quantile(ours, 0.5);
  const double referenceMedian = bench::quantile(plainTimes, 0.5);
  bench::Extra extra = {{"files", std::to_string(files)},
                        {"mb", std::to_string(megabytes)},
                        {"rounds", std::to_string(rounds)},
                        {"ref_name", "cp-a+unzip+sync"}};
  // With a reference median of 2.0 s, an update median of up to 3.0 s meets the goal.
  const bench::Extra goal = bench::goal("ratio<=1.5", median <= 1.5 * referenceMedian);
  extra.insert(extra.end(), goal.begin(), goal.end());
  bench::printResult("updater_inplace", median, "s", referenceMedian, extra);
  fs::remove_all(work);
  return 0;
}

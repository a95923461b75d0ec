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

#include "bench/common/report.h"
#include "bench/common/tree.h"
#include "updater/inplace/flow.h"
#include "updater/inplace/timings.h"
#include "updater/procs/processes.h"
#include "updater/program/logger.h"

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The application as installed or packaged: the fixture program, its settings and the tree.
void makeApplication(const fs::path& dir, const fs::path& fixture, const std::string& version,
                     int port, const fs::path& tree) {
  fs::copy(tree, dir, fs::copy_options::recursive);
  fs::copy_file(fixture, dir / "zembrick.exe");
  writeText(dir / "fixture.json",
            "{\"version\":\"" + version + "\",\"port\":" + std::to_string(port) + "}");
}

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// Short waits: the product waits seconds for a started program before probing it.
updater::inplace::InPlaceTimings benchTimings() {
  updater::inplace::InPlaceTimings timings;
  timings.startCheck = std::chrono::milliseconds(200);
  timings.probeInterval = std::chrono::milliseconds(50);
  timings.probeLimit = std::chrono::seconds(30);
  return timings;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bench_inplace_update <work folder> <fixture-app> <port> [files] [MB] "
                 "[rounds]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const fs::path fixture = argv[2];
  const int port = std::atoi(argv[3]);
  const int files = argc > 4 ? std::atoi(argv[4]) : 2000;
  const size_t megabytes = argc > 5 ? size_t(std::atoi(argv[5])) : 100;
  const int rounds = argc > 6 ? std::max(1, std::atoi(argv[6])) : 3;
  fs::remove_all(work);

  // One tree for both versions: the update rewrites every file with the same bytes.
  bench::makeTree(work / "tree", files, megabytes << 20, bench::TreeContent::Mixed, 11);
  const fs::path installed = work / "installed";
  makeApplication(installed, fixture, "1.0.0", port, work / "tree");
  const fs::path package = work / "package";
  makeApplication(package, fixture, "2.0.0", port, work / "tree");
  writeText(package / "update-manifest.json",
            "{\"version\":\"2.0.0\",\"exe\":\"zembrick.exe\",\"preserve\":[]}");
  const fs::path zip = work / "update.zip";
  if (!bench::zipTree(package, zip)) return 1;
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
  const std::string reference = "cp -a '" + plain.string() + "' '" + plain.string() +
                                ".backup' && unzip -o -q '" + zip.string() + "' -d '" +
                                plain.string() + "' && sync";

  std::vector<double> ours, plainTimes;
  for (int round = 0; round < rounds; ++round) {
    for (const fs::path& dir : {app, plain}) {
      fs::remove_all(dir);
      fs::remove_all(dir.string() + ".backup");
      if (!run("cp -a '" + installed.string() + "' '" + dir.string() + "'")) return 1;
    }
    bench::syncDisks();
    const bench::Stopwatch update;
    const int code = updater::inplace::runInPlaceFlow(log, options, benchTimings());
    ours.push_back(update.seconds());
    (void)updater::stopInstallProcesses(app.string(), log, {});
    if (code != 0) {
      std::fprintf(stderr, "the in-place update ended with exit code %d; see %s/logs\n", code,
                   app.c_str());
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
  const bench::Extra goal = bench::goal("ratio<=1.5", median <= 1.5 * referenceMedian);
  extra.insert(extra.end(), goal.begin(), goal.end());
  bench::printResult("updater_inplace", median, "s", referenceMedian, extra);
  fs::remove_all(work);
  return 0;
}

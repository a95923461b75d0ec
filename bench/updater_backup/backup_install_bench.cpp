// Backs one generated installation up with backupInstall and with `cp -a` followed by `sync`, in
// alternating rounds, and reports the medians.
// Usage: bench_backup_install <work folder> [files] [MB] [rounds]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "bench/common/tree.h"
#include "updater/inplace/backup.h"

namespace fs = std::filesystem;

// Generates one tree of noise files, times backupInstall and then the shell copy on it in each
// round, and prints the medians with a ratio goal. The disks are synced before each timed part, so
// neither pays for writes left by the setup or by the other. A failure in either ends the run with
// code 1 and leaves the work folder in place.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_backup_install <work folder> [files] [MB] [rounds]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const size_t megabytes = argc > 3 ? size_t(std::atoi(argv[3])) : 100;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  fs::remove_all(work);
  const fs::path install = work / "App";
  // The shift turns MB into bytes: 100 becomes 104857600.
  bench::makeTree(install, files, megabytes << 20, bench::TreeContent::Noise, 7);
  // cp can return while its data is still in memory, so the sync belongs to the timed command.
  const std::string copy =
      "cp -a '" + install.string() + "' '" + (work / "copy").string() + "' && sync";

  updater::updateLogger log{platform::File(), false};
  std::vector<double> ours, reference;
  for (int round = 0; round < rounds; ++round) {
    // With the folder still there, cp -a would put App inside it instead of making a fresh copy.
    fs::remove_all(work / "copy");
    bench::syncDisks();
    const bench::Stopwatch backupTime;
    const auto backup = updater::inplace::backupInstall(install.string(), log);
    ours.push_back(backupTime.seconds());
    if (!backup) {
      std::fprintf(stderr, "backupInstall: %s\n", backup.error().text().c_str());
      return 1;
    }
    // The result is the path of the new backup; it is deleted outside both timed parts.
    fs::remove_all(*backup);
    bench::syncDisks();

    const bench::Stopwatch plain;
    if (std::system(copy.c_str()) != 0) return 1;
    reference.push_back(plain.seconds());
    std::printf("round %d: backupInstall %d files, %zu MB in %.2f s; cp -a + sync: %.2f s\n",
                round + 1, files, megabytes, ours.back(), reference.back());
  }

  const double median = bench::quantile(ours, 0.5);
  const double referenceMedian = bench::quantile(reference, 0.5);
  bench::Extra extra = {{"files", std::to_string(files)},
                        {"mb", std::to_string(megabytes)},
                        {"rounds", std::to_string(rounds)},
                        {"ref_name", "cp-a+sync"}};
  // A reference median of 2.0 s allows up to 2.4 s.
  const bench::Extra goal = bench::goal("ratio<=1.2", median <= 1.2 * referenceMedian);
  extra.insert(extra.end(), goal.begin(), goal.end());
  bench::printResult("updater_backup", median, "s", referenceMedian, extra);
  fs::remove_all(work);
  return 0;
}

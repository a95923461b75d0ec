// Extracts one generated package with ExtractZip and with `unzip -o -q` followed by `sync`, in
// alternating rounds, and reports the medians.
// Usage: bench_extract_zip <work folder> [files] [MB] [rounds]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "bench/common/tree.h"
#include "updater/package/extract.h"

namespace fs = std::filesystem;

// Packs one generated tree into a zip, then in each round unpacks it with ExtractZip and with the
// unzip command into separate folders, and prints the medians with a ratio goal. Both read the
// same package, and the disks are synced before each timed part so that earlier writes are not
// charged to it. A failure in either ends the run with code 1 before any result line is printed.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_extract_zip <work folder> [files] [MB] [rounds]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const size_t megabytes = argc > 3 ? size_t(std::atoi(argv[3])) : 100;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  fs::remove_all(work);
  bench::makeTree(work / "src", files, megabytes << 20, bench::TreeContent::Mixed, 42);
  const fs::path zip = work / "package.zip";
  if (!bench::zipTree(work / "src", zip)) return 1;
  // The rounds read the package alone, so the source tree can go once it is packed.
  fs::remove_all(work / "src");
  // The quiet option keeps the printing of file names out of the time, and the sync within the
  // command makes the time include getting the data to disk.
  const std::string unzip =
      "unzip -o -q '" + zip.string() + "' -d '" + (work / "unzip").string() + "' && sync";

  std::vector<double> ours, reference;
  for (int round = 0; round < rounds; ++round) {
    // Both targets are removed before the clocks start, so each round creates new files and the
    // deleting is not timed.
    fs::remove_all(work / "ours");
    fs::remove_all(work / "unzip");
    bench::syncDisks();
    const bench::Stopwatch extract;
    const updater::ExtractOutcome out =
        updater::ExtractZip(zip.string(), (work / "ours").string(), {});
    ours.push_back(extract.seconds());
    if (!out) {
      std::fprintf(stderr, "ExtractZip: %s\n", out.status.error().text().c_str());
      return 1;
    }
    bench::syncDisks();

    const bench::Stopwatch plain;
    if (std::system(unzip.c_str()) != 0) return 1;
    reference.push_back(plain.seconds());
    std::printf("round %d: ExtractZip %d files, %zu MB in %.2f s; unzip -o -q + sync: %.2f s\n",
                round + 1, out.filesWritten, megabytes, ours.back(), reference.back());
  }

  const double median = bench::quantile(ours, 0.5);
  const double referenceMedian = bench::quantile(reference, 0.5);
  bench::Extra extra = {{"files", std::to_string(files)},
                        {"mb", std::to_string(megabytes)},
                        {"rounds", std::to_string(rounds)},
                        {"ref_name", "unzip+sync"}};
  // A reference median of 3.0 s allows up to 3.6 s.
  const bench::Extra goal = bench::goal("ratio<=1.2", median <= 1.2 * referenceMedian);
  extra.insert(extra.end(), goal.begin(), goal.end());
  bench::printResult("updater_extract", median, "s", referenceMedian, extra);
  fs::remove_all(work);
  return 0;
}

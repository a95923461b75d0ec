// Extracts one generated package with ExtractZip and with `unzip -o -q` followed by `sync`.
// Usage: bench_extract_zip <work folder> [files] [MB]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/common/report.h"
#include "bench/common/tree.h"
#include "updater/package/extract.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_extract_zip <work folder> [files] [MB]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const size_t megabytes = argc > 3 ? size_t(std::atoi(argv[3])) : 100;
  fs::remove_all(work);
  bench::makeTree(work / "src", files, megabytes << 20, bench::TreeContent::Mixed, 42);
  const fs::path zip = work / "package.zip";
  if (!bench::zipTree(work / "src", zip)) return 1;
  bench::syncDisks();

  const bench::Stopwatch ours;
  const updater::ExtractOutcome out =
      updater::ExtractZip(zip.string(), (work / "ours").string(), {});
  const double oursSeconds = ours.seconds();
  if (!out) {
    std::fprintf(stderr, "ExtractZip: %s\n", out.status.error().text().c_str());
    return 1;
  }
  bench::syncDisks();

  const bench::Stopwatch reference;
  const std::string unzip =
      "unzip -o -q '" + zip.string() + "' -d '" + (work / "unzip").string() + "' && sync";
  if (std::system(unzip.c_str()) != 0) return 1;
  const double referenceSeconds = reference.seconds();

  std::printf("ExtractZip: %d files, %zu MB in %.2f s; unzip -o -q + sync: %.2f s\n",
              out.filesWritten, megabytes, oursSeconds, referenceSeconds);
  bench::printResult("updater_extract", oursSeconds, "s", referenceSeconds,
                     {{"files", std::to_string(files)},
                      {"mb", std::to_string(megabytes)},
                      {"ref_name", "unzip+sync"}});
  fs::remove_all(work);
  return 0;
}

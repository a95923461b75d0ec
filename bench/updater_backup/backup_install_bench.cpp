// Backs one generated installation up with backupInstall and with `cp -a` followed by `sync`.
// Usage: bench_backup_install <work folder> [files] [MB]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/common/report.h"
#include "bench/common/tree.h"
#include "updater/inplace/backup.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_backup_install <work folder> [files] [MB]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const size_t megabytes = argc > 3 ? size_t(std::atoi(argv[3])) : 100;
  fs::remove_all(work);
  const fs::path install = work / "App";
  bench::makeTree(install, files, megabytes << 20, bench::TreeContent::Noise, 7);
  bench::syncDisks();

  updater::updateLogger log{platform::File(), false};
  const bench::Stopwatch ours;
  const auto backup = updater::inplace::backupInstall(install.string(), log);
  const double oursSeconds = ours.seconds();
  if (!backup) {
    std::fprintf(stderr, "backupInstall: %s\n", backup.error().text().c_str());
    return 1;
  }
  bench::syncDisks();

  const bench::Stopwatch reference;
  const std::string copy =
      "cp -a '" + install.string() + "' '" + (work / "copy").string() + "' && sync";
  if (std::system(copy.c_str()) != 0) return 1;
  const double referenceSeconds = reference.seconds();

  std::printf("backupInstall: %d files, %zu MB in %.2f s; cp -a + sync: %.2f s\n", files, megabytes,
              oursSeconds, referenceSeconds);
  bench::printResult("updater_backup", oursSeconds, "s", referenceSeconds,
                     {{"files", std::to_string(files)},
                      {"mb", std::to_string(megabytes)},
                      {"ref_name", "cp-a+sync"}});
  fs::remove_all(work);
  return 0;
}

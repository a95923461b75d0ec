// Backs one generated installation up with backupInstall and with `cp -a` followed by `sync`,
// and prints both times and their ratio. Usage: bench_backup_install [work folder] [files] [MB]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "updater/inplace/backup.h"

namespace fs = std::filesystem;

namespace {

void makeTree(const fs::path& root, int files, size_t totalBytes) {
  std::mt19937_64 random(7);
  const size_t each = totalBytes / size_t(files);
  std::string content(each, '\0');
  for (int i = 0; i < files; ++i) {
    for (size_t k = 0; k < each; ++k) content[k] = char(random());
    const fs::path file =
        root / ("dir" + std::to_string(i % 40)) / ("file" + std::to_string(i) + ".bin");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(content.data(), std::streamsize(content.size()));
  }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(const std::string& command) {
  return std::system(command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench-backup";
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const size_t megabytes = argc > 3 ? size_t(std::atoi(argv[3])) : 200;
  fs::remove_all(work);
  const fs::path install = work / "App";
  makeTree(install, files, megabytes << 20);
  run("sync");

  updater::updateLogger log{platform::File(), false};
  auto start = std::chrono::steady_clock::now();
  const auto backup = updater::inplace::backupInstall(install.string(), log);
  const double ours = secondsSince(start);
  if (!backup) {
    std::fprintf(stderr, "backupInstall: %s\n", backup.error().text().c_str());
    return 1;
  }

  start = std::chrono::steady_clock::now();
  if (run("cp -a '" + install.string() + "' '" + (work / "copy").string() + "' && sync") != 0)
    return 1;
  const double reference = secondsSince(start);

  std::printf("backupInstall %d files, %zu MB: %.2f s\n", files, megabytes, ours);
  std::printf("cp -a + sync: %.2f s\n", reference);
  std::printf("ratio backupInstall / cp -a+sync: %.2f\n", ours / reference);
  fs::remove_all(work);
  return 0;
}

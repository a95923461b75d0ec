// Extracts one generated package with ExtractZip and with `unzip -o -q` followed by `sync`, and
// prints both times and their ratio. Usage: bench_extract_zip [work folder] [files] [MB]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "updater/package/extract.h"

namespace fs = std::filesystem;

namespace {

// Files of mixed text and noise, so they compress roughly like a real program's files.
void makeTree(const fs::path& root, int files, size_t totalBytes) {
  std::mt19937_64 random(42);
  const size_t each = totalBytes / size_t(files);
  std::string content(each, '\0');
  for (int i = 0; i < files; ++i) {
    for (size_t k = 0; k < each; ++k) {
      content[k] = (k / 64) % 2 ? char('a' + (k % 26)) : char(random());
    }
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
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench-extract";
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const size_t megabytes = argc > 3 ? size_t(std::atoi(argv[3])) : 200;
  fs::remove_all(work);
  makeTree(work / "src", files, megabytes << 20);
  const std::string zip = (work / "package.zip").string();
  if (run("cd '" + (work / "src").string() + "' && zip -q -r '" + zip + "' .") != 0) return 1;
  run("sync");

  auto start = std::chrono::steady_clock::now();
  const updater::ExtractOutcome out = updater::ExtractZip(zip, (work / "ours").string(), {});
  const double ours = secondsSince(start);
  if (!out) {
    std::fprintf(stderr, "ExtractZip: %s\n", out.status.error().text().c_str());
    return 1;
  }

  start = std::chrono::steady_clock::now();
  if (run("unzip -o -q '" + zip + "' -d '" + (work / "unzip").string() + "' && sync") != 0)
    return 1;
  const double reference = secondsSince(start);

  std::printf("ExtractZip %d files, %zu MB: %.2f s (%d files)\n", files, megabytes, ours,
              out.filesWritten);
  std::printf("unzip -o -q + sync: %.2f s\n", reference);
  std::printf("ratio ExtractZip / unzip+sync: %.2f\n", ours / reference);
  fs::remove_all(work);
  return 0;
}

// A package zip as downloaded: extraction must fail cleanly or write only regular files and
// folders inside the destination, never anywhere else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "updater/package/extract.h"

namespace fs = std::filesystem;

namespace {

const fs::path& workDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("zip-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The destination sits a few folders down so that an entry climbing out with "../" lands in
// one of them and is seen.
const char* const kLevels[] = {"a", "b", "c", "dest"};

fs::path destination(const fs::path& work) {
  fs::path dest = work;
  for (const char* level : kLevels) dest /= level;
  return dest;
}

void checkOnlyInside(const fs::path& work, const fs::path& dest) {
  fs::path dir = work;
  for (const char* level : kLevels) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const auto name = entry.path().filename();
      if (name != level && name != "package.zip") std::abort();
    }
    dir /= level;
    if (!fs::exists(dir)) break;
  }
  if (!fs::exists(dest)) return;
  if (!fs::is_directory(dest)) std::abort();  // an entry replaced the destination itself
  for (const auto& entry : fs::recursive_directory_iterator(dest)) {
    if (entry.is_symlink() || !(entry.is_regular_file() || entry.is_directory())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path work = workDir();
  const fs::path zip = work / "package.zip";
  const fs::path dest = destination(work);
  {
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  updater::ExtractOptions options;
  options.retry.attempts = 1;
  (void)updater::ExtractZip(zip.string(), dest.string(), {"keep/", "data.db"}, options);
  checkOnlyInside(work, dest);
  fs::remove_all(dest);
  return 0;
}

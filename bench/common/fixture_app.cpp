#include "bench/common/fixture_app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace bench {

std::optional<UpdateBenchArgs> parseUpdateBenchArgs(int argc, char** argv, const char* program,
                                                    size_t defaultMegabytes) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <work folder> <fixture-app> <port> [files] [MB] [rounds]\n",
                 program);
    return std::nullopt;
  }
  UpdateBenchArgs args{argv[1], argv[2], std::atoi(argv[3])};
  if (argc > 4) args.files = std::atoi(argv[4]);
  args.megabytes = argc > 5 ? size_t(std::atoi(argv[5])) : defaultMegabytes;
  if (argc > 6) args.rounds = std::max(1, std::atoi(argv[6]));
  return args;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void makeFixtureApplication(const fs::path& dir, const fs::path& fixture,
                            const std::string& version, int port, const fs::path& tree) {
  fs::copy(tree, dir, fs::copy_options::recursive);
  fs::copy_file(fixture, dir / "zembrick.exe");
  writeText(dir / "fixture.json",
            "{\"version\":\"" + version + "\",\"port\":" + std::to_string(port) + "}");
}

}  // namespace bench

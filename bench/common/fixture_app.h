#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "updater/inplace/timings.h"

// The application the updater benchmarks install and update: the fixture program beside a
// generated tree.
namespace bench {

// The update drivers' arguments: <work folder> <fixture-app> <port> [files] [MB] [rounds].
struct UpdateBenchArgs {
  std::filesystem::path work, fixture;
  int port = 0;
  int files = 2000;
  size_t megabytes = 0;
  int rounds = 3;
};

// Nothing, after the usage line on stderr, when there are too few.
std::optional<UpdateBenchArgs> parseUpdateBenchArgs(int argc, char** argv, const char* program,
                                                    size_t defaultMegabytes);

void writeText(const std::filesystem::path& path, const std::string& text);

// At dir: the tree's files, the fixture program as zembrick.exe and its settings (version, port).
void makeFixtureApplication(const std::filesystem::path& dir, const std::filesystem::path& fixture,
                            const std::string& version, int port,
                            const std::filesystem::path& tree);

// Short waits: the product waits seconds for a started program before probing it.
inline updater::inplace::InPlaceTimings shortInPlaceTimings() {
  updater::inplace::InPlaceTimings timings;
  timings.startCheck = std::chrono::milliseconds(200);
  timings.probeInterval = std::chrono::milliseconds(50);
  timings.probeLimit = std::chrono::seconds(30);
  return timings;
}

}  // namespace bench

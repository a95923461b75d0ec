// readReleaseState over an installation holding many state snapshots, against the least any
// reader must do: list the folder, pick the newest name, read that file and parse its JSON.
// Usage: bench_release_state <work folder> [snapshots] [rounds]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "updater/launcher/release_state.h"
#include "updater/launcher/sha256.h"

namespace fs = std::filesystem;

namespace {

updater::releaseState sampleState(uint64_t sequence) {
  updater::releaseState state;
  state.Sequence = sequence;
  state.Exe = "zembrick.exe";
  state.Current = {".updates\\releases\\candidate-" + std::to_string(sequence), "1.2.3", false};
  state.Previous = updater::releaseRef{".updates\\releases\\baseline-1", "1.2.2", true};
  state.LauncherInstalled = true;
  state.HealthPort = 18080;
  state.HealthPath = "/api/health";
  state.Args = {"--serve", "--quiet"};
  return state;
}

// Snapshot files written directly (not through the atomic save) so that setting up thousands
// of them takes a moment, not a minute of fsyncs; the bytes are what a save writes.
void writeSnapshots(const fs::path& root, uint64_t count) {
  const fs::path dir = root / ".updates";
  fs::create_directories(dir);
  for (uint64_t sequence = 1; sequence <= count; ++sequence) {
    const std::string payload = updater::encodeReleaseState(sampleState(sequence));
    std::ofstream(dir / updater::stateFileName(sequence), std::ios::binary)
        << "{\"payload\":" << payload << ",\"sha256\":\"" << updater::sha256Hex(payload) << "\"}";
  }
}

// The reference reader: no sorting, no checksum, no validation.
bool listReadParse(const fs::path& root) {
  std::string newest;
  for (const auto& entry : fs::directory_iterator(root / ".updates")) {
    std::string name = entry.path().filename().string();
    if (name > newest) newest = std::move(name);
  }
  std::ifstream in(root / ".updates" / newest, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, false).is_object();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_release_state <work folder> [snapshots] [rounds]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const uint64_t snapshots = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 200;
  fs::remove_all(root);
  writeSnapshots(root, snapshots);

  std::vector<double> ours, reference;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms the caches
    const bench::Stopwatch read;
    const auto state = updater::readReleaseState(root.string());
    const double readMs = read.milliseconds();
    if (!state || !*state || (*state)->Sequence != snapshots) {
      std::fprintf(stderr, "readReleaseState did not answer snapshot %llu: %s\n",
                   (unsigned long long)snapshots,
                   state ? "wrong or no state" : state.error().text().c_str());
      return 1;
    }
    const bench::Stopwatch plain;
    if (!listReadParse(root)) return 1;
    const double plainMs = plain.milliseconds();
    if (round >= 0) {
      ours.push_back(readMs);
      reference.push_back(plainMs);
    }
  }

  const double median = bench::quantile(ours, 0.5);
  const double referenceMedian = bench::quantile(reference, 0.5);
  std::printf(
      "readReleaseState, %llu snapshots: median %.3f ms, p99 %.3f ms; "
      "list+read+parse: median %.3f ms\n",
      (unsigned long long)snapshots, median, bench::quantile(ours, 0.99), referenceMedian);
  bench::Extra extra = {{"p99", bench::number(bench::quantile(ours, 0.99))},
                        {"snapshots", std::to_string(snapshots)},
                        {"ref_name", "list+read+parse"}};
  const bench::Extra goal = bench::goal("ratio<=1.2", median <= 1.2 * referenceMedian);
  extra.insert(extra.end(), goal.begin(), goal.end());
  bench::printResult("release_state", median, "ms", referenceMedian, extra);
  fs::remove_all(root);
  return 0;
}

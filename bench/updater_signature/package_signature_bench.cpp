// The whole publisher check (trusted keys, signature file, one streamed pass over the package)
// against ExtractZip of the same package, in alternating rounds; reports the medians. The check
// must stay within a few percent of the extraction it guards.
// Usage: bench_package_signature <work folder> <sign-package tool> [files] [MB] [rounds]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "bench/common/tree.h"
#include "updater/package/extract.h"
#include "updater/package/signature_check.h"

namespace fs = std::filesystem;

namespace {

bool shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// A key pair made now, the package signed with it and the public key trusted in install.
bool signAndTrust(const std::string& tool, const fs::path& work, const fs::path& zip,
                  const fs::path& install) {
  const fs::path keys = work / "keys";
  fs::create_directories(install / ".update-keys");
  return shell(tool + " keygen '" + (keys / "private.pem").string() + "' '" +
               (install / ".update-keys" / "publisher.pem").string() + "' >/dev/null") &&
         shell(tool + " sign '" + (keys / "private.pem").string() + "' '" + zip.string() +
               "' >/dev/null");
}

// SHA-256 of the package through the openssl command line: the floor any check over the exact
// bytes has on this machine.
double opensslDigestSeconds(const fs::path& zip) {
  const bench::Stopwatch digest;
  if (!shell("openssl dgst -sha256 '" + zip.string() + "' >/dev/null")) return -1;
  return digest.seconds();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bench_package_signature <work folder> <sign-package> [files] [MB] "
                 "[rounds]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const std::string tool = argv[2];
  const int files = argc > 3 ? std::atoi(argv[3]) : 2000;
  const size_t megabytes = argc > 4 ? size_t(std::atoi(argv[4])) : 200;
  const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  fs::remove_all(work);
  bench::makeTree(work / "src", files, megabytes << 20, bench::TreeContent::Mixed, 42);
  const fs::path zip = work / "package.zip";
  if (!bench::zipTree(work / "src", zip)) return 1;
  fs::remove_all(work / "src");
  const fs::path install = work / "install";
  fs::create_directories(work / "keys");
  if (!signAndTrust(tool, work, zip, install)) return 1;
  auto log = updater::newLoggerAt((work / "logs").string(), false);

  std::vector<double> checks, extracts, floors;
  for (int round = 0; round < rounds; ++round) {
    bench::syncDisks();
    const bench::Stopwatch check;
    const auto verified = updater::checkPackageSignature(install.string(), zip.string(), *log);
    checks.push_back(check.seconds());
    if (!verified) {
      std::fprintf(stderr, "check: %s\n", verified.error().text().c_str());
      return 1;
    }
    floors.push_back(opensslDigestSeconds(zip));
    fs::remove_all(work / "out");
    bench::syncDisks();
    const bench::Stopwatch extract;
    const updater::ExtractOutcome out =
        updater::ExtractZip(zip.string(), (work / "out").string(), {});
    extracts.push_back(extract.seconds());
    if (!out) {
      std::fprintf(stderr, "ExtractZip: %s\n", out.status.error().text().c_str());
      return 1;
    }
    std::printf(
        "round %d: signature check %.3f s (openssl dgst %.3f s); ExtractZip %d files, %zu MB: "
        "%.2f s (%.1f%%)\n",
        round + 1, checks.back(), floors.back(), out.filesWritten, megabytes, extracts.back(),
        100.0 * checks.back() / extracts.back());
  }
  log->Close();

  const double check = bench::quantile(checks, 0.5);
  const double extract = bench::quantile(extracts, 0.5);
  const double floor = bench::quantile(floors, 0.5);
  bench::Extra extra = {{"files", std::to_string(files)},
                        {"mb", std::to_string(megabytes)},
                        {"rounds", std::to_string(rounds)},
                        {"ref_name", "ExtractZip"},
                        {"openssl_dgst_s", bench::number(floor)},
                        {"check_vs_openssl_dgst", bench::number(check / floor)}};
  const bench::Extra goal = bench::goal("ratio<=0.05", check <= 0.05 * extract);
  extra.insert(extra.end(), goal.begin(), goal.end());
  bench::printResult("updater_signature", check, "s", extract, extra);
  fs::remove_all(work);
  return 0;
}

// The in-place update stopped dead in place of each call that changes the file system, in turn,
// of a real run: after the repair command and after the next ordinary update the installation
// is the old or the new version byte for byte, preserved data is intact, the trusted keys changed
// only with an update that succeeded, and no backup, journal, temporary file or private package
// copy is left. ./dev test runs a sample of the calls; VISTEL_CHANGE_POINTS_EVERY=1 runs every
// one (the test program directly, without ctest's time-out).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "platform/change_hook.h"
#include "tests/updater/inplace_install.h"
#include "tests/updater/signing_keys.h"

namespace inplace_test {
namespace {

using signing_test::Publisher;

// Sampled points per scenario in ./dev test, spread over the shards of each scenario.
constexpr int kSampledPoints = 24;
constexpr int kShards = 3;

struct Scenario {
  std::string name;
  bool rollsBack;  // the package ends in an entry that cannot land: a rollback follows
  int shard;
};

struct Keys {
  fs::path dir;
  Publisher publisher = signing_test::makePublisher(dir, "publisher");
  Publisher next = signing_test::makePublisher(dir, "next");
};

// Everything but the trusted keys, which may lag behind an update that succeeded.
bool outsideKeys(const std::string& rel) {
  return ignoredInComparisons(rel) || rel == ".update-keys" || rel.starts_with(".update-keys/");
}

// The port each installation's fixture answers on is its own: written as "PORT".
Snapshot programTree(const Installation& install) {
  Snapshot tree = snapshot(install.app(), outsideKeys);
  if (auto found = tree.find("fixture.json"); found != tree.end()) {
    std::string& item = found->second;
    const std::string port = std::to_string(install.port());
    for (size_t at = item.find(port); at != std::string::npos; at = item.find(port, at)) {
      item.replace(at, port.size(), "PORT");
    }
  }
  return tree;
}

Snapshot keyFolder(const Installation& install) {
  return snapshot(install.app() / ".update-keys", [](const std::string&) { return false; });
}

// The installation of one run: a trusted publisher, the folder for temporary files, and (for a
// rollback) a folder where the package's last entry must land.
struct UpdateRun {
  const Keys& keys;
  bool rollsBack;
  Installation install;
  fs::path temp = install.root() / "tmp";

  UpdateRun(const Keys& k, bool rollback) : keys(k), rollsBack(rollback) {
    signing_test::trust(install.app(), keys.publisher.publicPem());
    fs::create_directories(temp);
    if (rollsBack) writeFile(install.app() / "zz/blocked/inner", "in the way");
  }

  void placePackage(bool rollback) const {
    auto entries = install.packageEntries({{"status_code", 204}});
    entries.push_back(testsupport::zipFile("update-next-keys.pem", keys.next.publicPem()));
    if (rollback) entries.push_back(testsupport::zipFile("zz/blocked", "x"));
    install.writePackage(entries);
    keys.publisher.sign(install.zipPath());
  }

  int update(std::map<std::string, std::string> env = {}) const {
    env["TMPDIR"] = temp.string();
    return install.runUpdater({.env = env});
  }
};

// What a finished run must not leave: backups, the journal, temporary files of atomic writes,
// private package copies.
std::vector<std::string> leftovers(const UpdateRun& run, bool privateCopiesToo) {
  std::vector<std::string> found;
  for (const auto& backup : run.install.backups()) found.push_back(backup.string());
  if (fs::exists(run.install.app() / ".update-journal")) found.push_back(".update-journal");
  for (auto it = fs::recursive_directory_iterator(run.install.app());
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".update-write-")) found.push_back(it->path().string());
  }
  if (privateCopiesToo) {
    for (const auto& entry : fs::directory_iterator(run.temp)) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += "  " + item + "\n";
  return out;
}

// The change log's lines ("N op path"), in order.
std::vector<std::string> changeLines(const fs::path& log) {
  std::vector<std::string> lines;
  std::istringstream text(readFile(log));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The call numbers this shard stops at, out of calls in all.
std::vector<int> pointsOf(int calls, int shard) {
  const char* every = std::getenv("VISTEL_CHANGE_POINTS_EVERY");
  const int step = every ? std::max(1, std::atoi(every))
                         : std::max(1, (calls + kSampledPoints - 1) / kSampledPoints);
  std::vector<int> points;
  for (int n = 1, i = 0; n <= calls; n += step, ++i) {
    if (i % kShards == shard) points.push_back(n);
  }
  return points;
}

class InPlaceChangePoints : public ::testing::TestWithParam<Scenario> {};

TEST_P(InPlaceChangePoints, EveryStopLeavesOneWholeVersionAndNothingElse) {
  const Scenario& scenario = GetParam();
  testing_support::TempDir keyDir;
  const Keys keys{keyDir.path()};

  // The reference run: how many calls change the file system, and what the update leaves.
  UpdateRun reference(keys, scenario.rollsBack);
  const Snapshot oldTree = programTree(reference.install);
  const Snapshot oldKeys = keyFolder(reference.install);
  reference.placePackage(scenario.rollsBack);
  const fs::path referenceLog = reference.install.root() / "changes.log";
  ASSERT_EQ(reference.update({{"ORVANE_TEST_CHANGE_LOG", referenceLog.string()}}),
            scenario.rollsBack ? 4 : 0)
      << reference.install.lastRunLog();
  reference.install.killEverything();
  const std::vector<std::string> calls = changeLines(referenceLog);
  ASSERT_GT(calls.size(), 50u) << "the change hook counted nothing: a build without test hooks?";
  const std::vector<int> points = pointsOf(int(calls.size()), scenario.shard);
  RecordProperty("changes", int(calls.size()));
  RecordProperty("points", int(points.size()));
  // The whole new version, keys included, as an ordinary update leaves it.
  UpdateRun successful(keys, scenario.rollsBack);
  successful.placePackage(false);
  ASSERT_EQ(successful.update(), 0) << successful.install.lastRunLog();
  successful.install.killEverything();
  const Snapshot newTree = programTree(successful.install);
  const Snapshot newKeys = keyFolder(successful.install);

  for (const int point : points) {
    SCOPED_TRACE("stopped in place of call " + calls[size_t(point - 1)]);
    UpdateRun run(keys, scenario.rollsBack);
    run.placePackage(scenario.rollsBack);
    const fs::path log = run.install.root() / "changes.log";
    const int code = run.update({{"ORVANE_TEST_DIE_AT_CHANGE", std::to_string(point)},
                                 {"ORVANE_TEST_CHANGE_LOG", log.string()}});
    run.install.killEverything();
    const auto stopped = changeLines(log);
    ASSERT_EQ(code, platform::kDiedAtChange)
        << "the run made " << stopped.size() << " changes; the reference made " << calls.size();

    ASSERT_EQ(runRecovery(run.install), 0) << run.install.log();
    const Snapshot repaired = programTree(run.install);
    const bool isNew = !scenario.rollsBack && repaired == newTree;
    EXPECT_TRUE(isNew || sameTree(oldTree, repaired))
        << "neither version after the repair (call " << stopped.back() << ")\n"
        << run.install.log();
    const Snapshot keysNow = keyFolder(run.install);
    if (!isNew) {
      EXPECT_TRUE(sameTree(oldKeys, keysNow)) << "keys changed without a successful update";
    } else {
      // Each item as it was before or as the update leaves it.
      const auto itemOf = [](const Snapshot& tree, const std::string& path) {
        const auto found = tree.find(path);
        return found == tree.end() ? std::string() : found->second;
      };
      for (const auto& [path, item] : keysNow) {
        EXPECT_TRUE(itemOf(oldKeys, path) == item || itemOf(newKeys, path) == item)
            << "key folder item " << path;
      }
      for (const auto& [path, item] : oldKeys) EXPECT_TRUE(keysNow.contains(path)) << path;
    }
    EXPECT_EQ(joined(leftovers(run, false)), "") << "left after the repair\n" << run.install.log();

    run.placePackage(false);
    ASSERT_EQ(run.update(), 0) << run.install.lastRunLog();
    run.install.killEverything();
    EXPECT_TRUE(sameTree(newTree, programTree(run.install))) << "after the next update";
    EXPECT_TRUE(sameTree(newKeys, keyFolder(run.install))) << "keys after the next update";
    EXPECT_EQ(joined(leftovers(run, true)), "") << "left after the next update\n"
                                                << run.install.lastRunLog();
    if (HasFailure()) return;
  }
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> out;
  for (int shard = 0; shard < kShards; ++shard) {
    out.push_back({"Succeeds" + std::to_string(shard), false, shard});
    out.push_back({"RollsBack" + std::to_string(shard), true, shard});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Calls, InPlaceChangePoints, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace inplace_test

// A real installation for launcher tests: the updater copied in as "zembrick.exe" (launcher
// mode), release folders holding the fixture application under the same name, and the release
// state written through the real store. Every process running from the installation is killed
// when it goes away.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/support/child_process.h"
#include "tests/support/polling.h"
#include "tests/support/updater_fixtures.h"
#include "updater/coordination/update_result.h"
#include "updater/launcher/http_probe.h"
#include "updater/launcher/release_state.h"
#include "updater/procs/processes.h"

namespace launcher_test {

using testsupport::eventually;
using testsupport::freePort;
using testsupport::readAll;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Short waits for the launcher under test; the product's are minutes.
inline const char* kFastTimings =
    "trial_limit=4s,trial_stable=1s,rollback_limit=4s,rollback_stable=500ms,"
    "reconcile_limit=3s,reconcile_stable=500ms,interval=100ms,stop_wait=1s";

class Installation {
 public:
  Installation() : root_(fs::canonical(temp_.path()).string()), port_(freePort()) {
    fs::copy_file(testing_support::binPath("updater"), launcherPath());
  }
  ~Installation() { killEverything(); }

  const std::string& root() const { return root_; }
  int port() const { return port_; }
  std::string launcherPath() const { return root_ + "/zembrick.exe"; }
  std::string logPath() const { return root_ + "/logs/updater.log"; }
  std::string stderrPath() const { return root_ + "/launcher-stderr.log"; }

  // A release folder with the fixture application reporting `version`; config adds behaviour.
  updater::releaseRef addRelease(const std::string& name, const std::string& version,
                                 Json config = Json::object(), bool legacy = false) {
    const std::string dir = ".updates/releases/" + name;
    fs::create_directories(root_ + "/" + dir);
    fs::copy_file(testing_support::binPath("fixture-app"), root_ + "/" + dir + "/zembrick.exe");
    config["version"] = version;
    config["port"] = port_;
    std::ofstream(root_ + "/" + dir + "/fixture.json") << config.dump();
    return updater::releaseRef{dir, version, legacy};
  }
  // In the system's own separators, as the launcher names it.
  std::string releaseDir(const updater::releaseRef& ref) const {
    return (fs::path(root_) / ref.Dir).make_preferred().string();
  }

  updater::releaseState saveState(const updater::releaseRef& current,
                                  std::optional<updater::releaseRef> previous = std::nullopt,
                                  std::optional<updater::releaseRef> pending = std::nullopt,
                                  std::vector<std::string> args = {}) {
    updater::releaseState state;
    if (auto now = updater::readReleaseState(root_); now && *now) state.Sequence = (*now)->Sequence;
    state.Exe = "zembrick.exe";
    state.Current = current;
    state.Previous = previous;
    state.Pending = pending;
    state.LauncherInstalled = true;
    state.HealthPort = port_;
    state.HealthPath = "/api/health";
    state.Args = std::move(args);
    const auto saved = updater::saveReleaseState(root_, state);
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().text());
    return state;
  }

  updater::releaseState state() const {
    const auto read = updater::readReleaseState(root_);
    EXPECT_TRUE(read && *read) << (read ? "no state" : read.error().text());
    return read && *read ? **read : updater::releaseState{};
  }

  std::optional<updater::UpdateResult> result() const {
    const auto read = updater::ReadUpdateResult(root_);
    return read ? *read : std::nullopt;
  }

  // The launcher with fast waits; its standard error (the log echo) goes to stderrPath().
  std::optional<testing_support::ChildProcess> startLauncher(
      std::vector<std::string> args = {}, std::map<std::string, std::string> env = {}) const {
    testing_support::ChildProcess::Options options;
    options.args = std::move(args);
    options.setEnv = std::move(env);
    options.setEnv.emplace("ORVANE_TEST_HEALTH_WINDOW", kFastTimings);
    options.stderrPath = stderrPath();
    return testing_support::ChildProcess::start(launcherPath(), options);
  }

  // The version the health endpoint reports now, if it answers 200.
  std::optional<std::string> healthyVersion() const {
    updater::HttpProbeOptions options;
    options.timeout = 500ms;
    const auto answer =
        updater::httpProbeGet("http://127.0.0.1:" + std::to_string(port_) + "/api/health", options);
    if (!answer || answer->status != 200) return std::nullopt;
    const Json body = Json::parse(answer->body, nullptr, false);
    if (!body.is_object() || body.value("status", "") != "ok") return std::nullopt;
    return body.value("version", "");
  }

  bool waitHealthy(const std::string& version, std::chrono::milliseconds timeout = 15s) const {
    return eventually([&] { return healthyVersion() == version; }, timeout);
  }

  // Each start of the release's fixture: pid, args, cwd, env.
  std::vector<Json> starts(const updater::releaseRef& ref) const {
    std::vector<Json> out;
    std::ifstream in(releaseDir(ref) + "/fixture-starts.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }

  // Processes running a program from the release folder.
  std::vector<int> runningFrom(const updater::releaseRef& ref) const {
    std::vector<int> pids;
    if (auto found = updater::findInstallProcesses(releaseDir(ref))) {
      for (const auto& p : *found) pids.push_back(p.pid);
    }
    return pids;
  }

  void killEverything() const {
    for (int round = 0; round < 50; ++round) {
      const auto found = updater::findInstallProcesses(root_);
      if (!found || found->empty()) return;
      for (const auto& p : *found) (void)platform::killProcess(p.pid);
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  testsupport::UpdaterTempDir temp_;
  std::string root_;
  int port_;
};

}  // namespace launcher_test

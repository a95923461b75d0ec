// A real installation for isolated update tests: the fixture application hand-installed as
// "zembrick.exe", running as the service; packages built as real zip files; the real updater
// started by the service (through the fixture's handoff role) or directly. Every process left
// running from the installation is killed when it goes away.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8_path.h"
#include "platform/process.h"
#include "tests/support/child_process.h"
#include "tests/support/http_client.h"
#include "tests/support/polling.h"
#include "tests/support/updater_fixtures.h"
#include "tests/support/zip_writer.h"
#include "updater/coordination/update_result.h"
#include "updater/launcher/http_probe.h"
#include "updater/launcher/release_state.h"
#include "updater/procs/processes.h"

namespace isolated_test {

using testsupport::eventually;
using testsupport::freePort;
using testsupport::readAll;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Short waits for the updater and the launcher it installs; the product's are minutes.
inline const char* kFastUpdaterTimings =
    "handoff_wait=5s,handoff_poll=20ms,parent_graceful=5s,parent_forced=2s,launcher_exit=5s,"
    "launcher_poll=50ms,result_wait=30s,result_poll=100ms,start_check=300ms,terminate_wait=1s,"
    "retry_pause=10ms";
inline const char* kFastLauncherTimings =
    "trial_limit=4s,trial_stable=1s,rollback_limit=4s,rollback_stable=500ms,"
    "reconcile_limit=3s,reconcile_stable=500ms,interval=100ms,stop_wait=1s";

inline std::map<std::string, std::string> fastEnvironment(const std::string& updaterTimings) {
  return {{"ORVANE_TEST_ISOLATED_TIMINGS", updaterTimings},
          {"ORVANE_TEST_HEALTH_WINDOW", kFastLauncherTimings}};
}

// One update as the service asks for it.
struct UpdateCall {
  std::string oldVersion;
  std::string newVersion;
  std::string answer = "accept";  // accept, cancel or none
  std::vector<std::string> extraArgs = {};
  bool withHealthPort = true;  // without it the package's manifest names the port
};

class Installation {
 public:
  // folder names the installation, packagePrefix begins the packages' names (both UTF-8).
  explicit Installation(const std::string& version = "1.0.0", const std::string& folder = "App",
                        const std::string& packagePrefix = "pkg-")
      : base_(base::pathToUtf8(fs::canonical(base::utf8ToPath(temp_.path())))),
        root_(base_ + "/" + folder),
        packagePrefix_(packagePrefix),
        port_(freePort()) {
    fs::create_directories(base::utf8ToPath(root_ + "/internal"));
    fs::copy_file(base::utf8ToPath(testing_support::binPath("fixture-app")),
                  base::utf8ToPath(program()));
    writeFile(root_ + "/internal/fixture.json", fixtureConfig(version).dump());
    writeFile(root_ + "/admin/dist/index.html", "hand-installed page " + version);
  }
  ~Installation() { killEverything(); }

  const std::string& root() const { return root_; }
  const std::string& base() const { return base_; }
  int port() const { return port_; }
  std::string program() const { return root_ + "/zembrick.exe"; }
  std::string log() const { return readAll(root_ + "/logs/updater.log"); }
  std::string zipPath(const std::string& version) const {
    return base_ + "/" + packagePrefix_ + version + ".zip";
  }
  std::string handoffDir(int n) const { return base_ + "/handoff-" + std::to_string(n); }

  Json fixtureConfig(const std::string& version, Json config = Json::object()) const {
    config["version"] = version;
    config["port"] = port_;
    return config;
  }

  // A package of version; config adds fixture behaviour, manifest overrides manifest keys.
  std::string writePackage(const std::string& version, Json config = Json::object(),
                           Json manifest = Json::object()) const {
    Json m = {{"layout", "isolated-v1"},
              {"data_compatibility", "backward-compatible"},
              {"version", version},
              {"exe", "zembrick.exe"}};
    m.update(manifest);
    testsupport::writeZip(
        zipPath(version),
        {testsupport::zipFile("update-manifest.json", m.dump()),
         testsupport::zipFile("zembrick.exe", fixtureProgram(), 0755),
         testsupport::zipFile("internal/fixture.json", fixtureConfig(version, config).dump()),
         testsupport::zipFile("admin/dist/index.html", "page " + version)});
    return zipPath(version);
  }

  std::vector<std::string> updaterArgs(const std::string& oldVersion, const std::string& newVersion,
                                       bool withHealthPort = true) const {
    std::vector<std::string> args = {"--zip",     zipPath(newVersion), "--install-dir", root_,
                                     "--exe",     "zembrick.exe",      "--old-ver",     oldVersion,
                                     "--new-ver", newVersion};
    if (withHealthPort) args.insert(args.end(), {"--health-port", std::to_string(port_)});
    return args;
  }

  // Starts the hand-installed program as the service and waits until it answers; the updaters
  // it starts get updaterTimings.
  void startService(const std::string& version = "1.0.0",
                    const std::string& updaterTimings = kFastUpdaterTimings) {
    testing_support::ChildProcess::Options options;
    options.setEnv = fastEnvironment(updaterTimings);
    options.stderrPath = base_ + "/service-stderr.log";
    auto started = testing_support::ChildProcess::start(program(), options);
    ASSERT_TRUE(started);
    service_.emplace(std::move(*started));
    ASSERT_TRUE(waitHealthy(version));
  }
  const std::optional<testing_support::ChildProcess>& service() const { return service_; }

  // Asks whichever release answers on the port to run the update as its service; answers the
  // updater's exit code, -1 when it did not end in time.
  int updateThroughService(const UpdateCall& call, int handoff) {
    std::vector<std::string> args =
        updaterArgs(call.oldVersion, call.newVersion, call.withHealthPort);
    args.insert(args.end(), call.extraArgs.begin(), call.extraArgs.end());
    const std::string codeFile = base_ + "/exit-code-" + std::to_string(handoff);
    const Json body = {{"updater", testing_support::binPath("updater")},
                       {"args", args},
                       {"handoff_dir", handoffDir(handoff)},
                       {"answer", call.answer},
                       {"exit_code_file", codeFile},
                       {"output_file", base_ + "/updater-output.log"}};
    const auto answer =
        testing_support::httpRequest(port_, "POST", "/fixture/update", std::nullopt, body.dump());
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    if (!answer || answer->status != 200) return -1;
    // Read once it has content: a reader may come between the file's arrival and its close.
    if (!eventually([&] { return !readAll(codeFile).empty(); }, 60s)) return -1;
    return std::stoi(readAll(codeFile));
  }

  // Runs the updater from the test itself with the fast waits; -1 when it did not end in time.
  int runUpdater(std::vector<std::string> args,
                 const std::string& updaterTimings = kFastUpdaterTimings) const {
    testing_support::ChildProcess::Options options;
    options.args = std::move(args);
    options.setEnv = fastEnvironment(updaterTimings);
    options.stderrPath = base_ + "/updater-output.log";
    auto child = testing_support::ChildProcess::start(testing_support::binPath("updater"), options);
    if (!child) return -1;
    const auto code = child->waitExit(60s);
    return code ? *code : -1;
  }

  std::optional<updater::UpdateResult> result() const {
    const auto read = updater::ReadUpdateResult(root_);
    return read ? *read : std::nullopt;
  }
  std::optional<updater::releaseState> state() const {
    const auto read = updater::readReleaseState(root_);
    return read ? *read : std::nullopt;
  }
  Json ready(int handoff) const {
    return Json::parse(readAll(handoffDir(handoff) + "/ready.json"), nullptr, false);
  }

  // The version the health endpoint reports now, if it answers 200 with status "ok".
  std::optional<std::string> healthyVersion() const {
    const auto answer = updater::httpProbeGet(
        "http://127.0.0.1:" + std::to_string(port_) + "/api/health", {.timeout = 500ms});
    if (!answer || answer->status != 200) return std::nullopt;
    const Json body = Json::parse(answer->body, nullptr, false);
    if (!body.is_object() || body.value("status", "") != "ok") return std::nullopt;
    return body.value("version", "");
  }
  bool waitHealthy(const std::string& version, std::chrono::milliseconds timeout = 15s) const {
    return eventually([&] { return healthyVersion() == version; }, timeout);
  }

  // How often the program in the root was started as the fixture (not as the launcher).
  size_t rootStarts() const {
    std::istringstream lines(readAll(root_ + "/fixture-starts.jsonl"));
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    return count;
  }

  bool rootIsLauncher() const {
    return readAll(program()) == readAll(testing_support::binPath("updater"));
  }

  void killEverything() const {
    for (int round = 0; round < 50; ++round) {
      const auto found = updater::findInstallProcesses(root_);
      if (!found || found->empty()) return;
      for (const auto& p : *found) (void)platform::killProcess(p.pid);
      std::this_thread::sleep_for(20ms);
    }
  }

  static void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(base::utf8ToPath(path).parent_path());
    std::ofstream(base::utf8ToPath(path), std::ios::binary) << content;
  }
  static const std::string& fixtureProgram() {
    static const std::string bytes = readAll(testing_support::binPath("fixture-app"));
    return bytes;
  }

 private:
  testing_support::TempDir temp_;
  std::string base_;
  std::string root_;
  std::string packagePrefix_;
  int port_;
  std::optional<testing_support::ChildProcess> service_;
};

}  // namespace isolated_test

// A real installation for in-place update tests: the fixture application installed as
// "zembrick.exe" with data the update must keep, update packages built as real zip files, and
// the real updater run over them. Every process left running from the installation is killed
// when it goes away.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8_path.h"
#include "tests/support/child_process.h"
#include "tests/support/polling.h"
#include "tests/support/updater_fixtures.h"
#include "tests/support/zip_writer.h"
#include "tests/updater/inplace_tree.h"
#include "updater/inplace/backup.h"
#include "updater/launcher/http_probe.h"
#include "updater/procs/processes.h"

namespace inplace_test {

using testsupport::eventually;
using testsupport::freePort;
using testsupport::readAll;

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Short waits for the updater under test; the product's are seconds to minutes.
inline const char* kFastTimings =
    "probe_limit=1500ms,probe_interval=100ms,start_check=400ms,stop_deadline=3s,"
    "terminate_wait=1s,retry_pause=2ms";

// Names the comparisons pass over: the updater's bookkeeping and the fixture's start records.
inline bool ignoredInComparisons(const std::string& rel) {
  const std::string first = rel.substr(0, rel.find('/'));
  return updater::inplace::isBookkeepingName(first) || first == "fixture-starts.jsonl";
}

struct UpdaterRun {
  std::vector<std::string> extraArgs = {};
  bool withHealthPort = true;
  bool unprivileged = false;      // as nobody when root, so permission failures are real
  std::string extraTimings = {};  // appended to the fast timings: ",name=duration..."
  std::map<std::string, std::string> env = {};  // added to the updater's environment
  bool relativeInstallDir = false;              // started in the installation's parent, given "App"
  std::string installDir = {};  // the --install-dir given, when not the installation's own path
  // A program (and its first arguments) that runs the updater: the updater's path and arguments
  // follow them.
  std::vector<std::string> wrapper = {};
  std::string program = {};  // the updater program file run, when not the built one
  std::string zip = {};      // the package given, when not the installation's own
};

class Installation {
 public:
  // folder and zipName are the installation's and the package's names (UTF-8).
  explicit Installation(const std::string& folder = "App",
                        const std::string& zipName = "update.zip")
      : root_(fs::canonical(base::utf8ToPath(temp_.path()))),
        app_(root_ / base::utf8ToPath(folder)),
        zipName_(zipName),
        port_(freePort()) {
    writeFile(app_ / "zembrick.exe", fixtureProgram(), 0755);
    writeFile(app_ / "fixture.json", Json{{"version", "1.0.0"}, {"port", port_}}.dump());
    writeFile(app_ / "web/index.html", "old page");
    writeFile(app_ / "web/old-only.js", "old script");
    writeFile(app_ / "lib/core.dat", "old core");
    writeFile(app_ / "mysql/db/t.ibd", "old rows", 0600);
    writeFile(app_ / "tools/adb/adb", "old adb", 0755);
    writeFile(app_ / "tools/helper.sh", "old helper", 0755);
    writeFile(app_ / "data/adb/keys", "old keys", 0600);
    writeFile(app_ / "data/user.txt", "old user data");
    // A link the update must keep, where tests can make one.
    (void)testsupport::makeSymlink("web", base::pathToUtf8(app_ / "current"));
  }
  ~Installation() { killEverything(); }

  const fs::path& root() const { return root_; }
  const fs::path& app() const { return app_; }
  int port() const { return port_; }
  std::string zipPath() const { return base::pathToUtf8(root_ / base::utf8ToPath(zipName_)); }
  std::string exeFlag() const { return base::pathToUtf8(app_ / "zembrick.exe"); }
  std::string log() const { return readFile(app_ / "logs/updater.log"); }
  // The log of the latest update run only: what a failure report needs first.
  std::string lastRunLog() const {
    const std::string all = log();
    const size_t at = all.rfind("==== 开始更新");
    return at == std::string::npos ? all : all.substr(all.rfind('\n', at) + 1);
  }
  std::string stderrText() const { return readFile(root_ / "updater-stderr.log"); }
  Snapshot tree() const { return snapshot(app_, ignoredInComparisons); }

  static const std::string& fixtureProgram() {
    static const std::string bytes = readFile(testing_support::binPath("fixture-app"));
    return bytes;
  }

  // The standard package of version 2.0.0: new program files, plus new content for every
  // preserved path, which must never land. config adds fixture behaviour to the new version.
  std::vector<testsupport::ZipEntrySpec> packageEntries(Json config = Json::object(),
                                                        Json manifest = Json::object()) const {
    manifest["version"] = "2.0.0";
    if (!manifest.contains("exe")) manifest["exe"] = "zembrick.exe";
    if (!manifest.contains("preserve")) manifest["preserve"] = {"tools/", "Data\\"};
    config["version"] = "2.0.0";
    if (!config.contains("port")) config["port"] = port_;
    return {
        testsupport::zipFile("update-manifest.json", manifest.dump()),
        testsupport::zipFile("zembrick.exe", fixtureProgram(), 0755),
        testsupport::zipFile("fixture.json", config.dump()),
        testsupport::zipFile("web/index.html", "new page"),
        testsupport::zipFile("web/new-only.js", "new script"),
        testsupport::zipFile("lib/core.dat", "new core"),
        testsupport::zipFile("mysql/db/t.ibd", "package rows"),
        testsupport::zipFile("tools/adb/adb", "package adb", 0755),
        testsupport::zipFile("tools/helper.sh", "new helper", 0755),
        testsupport::zipFile("tools/new-tool", "new tool"),
        testsupport::zipFile("data/adb/keys", "package keys"),
        testsupport::zipFile("data/user.txt", "package user data"),
    };
  }
  void writePackage(const std::vector<testsupport::ZipEntrySpec>& entries) const {
    testsupport::writeZip(zipPath(), entries);
  }

  std::optional<testing_support::ChildProcess> startUpdater(const UpdaterRun& run = {}) const {
    const std::string installDir =
        !run.installDir.empty() ? run.installDir
                                : base::pathToUtf8(run.relativeInstallDir ? app_.filename() : app_);
    const std::string zip = run.zip.empty() ? zipPath() : run.zip;
    std::vector<std::string> args = {"--zip",   zip,         "--install-dir", installDir,  "--exe",
                                     exeFlag(), "--old-ver", "1.0.0",         "--new-ver", "2.0.0"};
    if (run.withHealthPort) {
      args.push_back("--health-port");
      args.push_back(std::to_string(port_));
    }
    args.insert(args.end(), run.extraArgs.begin(), run.extraArgs.end());
    testing_support::ChildProcess::Options options;
    options.setEnv = run.env;
    options.setEnv["ORVANE_TEST_INPLACE_TIMINGS"] = kFastTimings + run.extraTimings;
    options.stderrPath = base::pathToUtf8(root_ / "updater-stderr.log");
    if (run.relativeInstallDir) options.workDir = base::pathToUtf8(root_);
    std::string program = run.program.empty() ? testing_support::binPath("updater") : run.program;
    if (run.unprivileged) testsupport::runAsNobody(base::pathToUtf8(root_), program, args);
    if (!run.wrapper.empty()) {
      args.insert(args.begin(), program);
      args.insert(args.begin(), run.wrapper.begin() + 1, run.wrapper.end());
      program = run.wrapper.front();
    }
    options.args = args;
    return testing_support::ChildProcess::start(program, options);
  }

  // Runs the updater to its end and answers its exit code (-1 when it did not end in time).
  int runUpdater(const UpdaterRun& run = {}) const {
    auto child = startUpdater(run);
    if (!child) return -1;
    const auto code = child->waitExit(60s);
    return code ? *code : -1;
  }

  Json result() const { return Json::parse(readFile(app_ / "update-result.json"), nullptr, false); }

  // The health answer of whichever version runs now: status and reported version.
  std::pair<int, std::string> health() const {
    const auto answer = updater::httpProbeGet(
        "http://127.0.0.1:" + std::to_string(port_) + "/api/health", {.timeout = 1s});
    if (!answer) return {0, ""};
    const Json body = Json::parse(answer->body, nullptr, false);
    return {answer->status, body.is_object() ? body.value("version", "") : ""};
  }

  // The start records of the fixture application, oldest first.
  std::vector<Json> starts() const {
    std::vector<Json> out;
    std::istringstream lines(readFile(app_ / "fixture-starts.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      out.push_back(Json::parse(line, nullptr, false));
    }
    return out;
  }

  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(root_)) {
      const std::string name = base::pathToUtf8(entry.path().filename());
      if (name.starts_with(base::pathToUtf8(app_.filename()) + ".backup_")) {
        out.push_back(entry.path());
      }
    }
    return out;
  }

  void killEverything() const {
    const auto running = updater::findInstallProcesses(base::pathToUtf8(app_));
    if (!running) return;
    for (const auto& process : *running) (void)updater::terminateInstallProcess(process.pid);
  }

 private:
  testing_support::TempDir temp_;
  fs::path root_;
  fs::path app_;
  std::string zipName_;
  int port_;
};

// The line of text that starts with start (up to its line end), or empty.
inline std::string lineStarting(const std::string& text, const std::string& start) {
  const size_t at = text.find(start);
  if (at == std::string::npos) return "";
  const size_t begin = at + start.size();
  return text.substr(begin, text.find('\n', begin) - begin);
}

// The arguments of the recovery command in docs/inplace-recovery.md, for the built updater, with
// the folder filled in; started directly, as no shell quotes paths alike on every system.
inline std::vector<std::string> recoveryArguments(const std::string& install) {
  const std::string notes = readFile(fs::path(VISTEL_SOURCE_DIR) / "docs" / "inplace-recovery.md");
  std::istringstream words(lineStarting(notes, "\nupdater "));
  std::vector<std::string> args;
  for (std::string word; words >> word;) args.push_back(word == "/opt/app" ? install : word);
  return args;
}

inline int runRecovery(const Installation& install) {
  testing_support::ChildProcess::Options options;
  options.args = recoveryArguments(install.app().string());
  options.stderrPath = (install.root() / "recovery-stderr.log").string();
  auto child = testing_support::ChildProcess::start(testing_support::binPath("updater"), options);
  if (!child) return -1;
  return child->waitExit(60s).value_or(-1);
}

}  // namespace inplace_test

// The fixture application: a managed application stand-in for launcher and updater tests.
//
// It serves GET <health_path> on 127.0.0.1 answering {"status":"ok","version":...}. What it does
// is read at start from "fixture.json" next to its program file (all keys optional):
//   version          reported version (default "0.0.0")
//   port             health port; else --port=N among the arguments; else FIXTURE_HEALTH_PORT
//   health_path      default "/api/health"
//   exit_at_start    exit at once with this code
//   status_code      answer this HTTP status instead of 200
//   redirect         answer 302 to another path
//   report_version   report this version instead of "version"
//   healthy_ms       healthy for this long, then answer 500
//   flap_ms          alternate healthy and 500 every this many milliseconds
//   exit_after_ms    exit with code 3 after this long
//   ignore_sigterm   keep running when asked to terminate
//   silent           never listen: only wait to be terminated
//   listen_in_child  serve from a child copy of itself, which this process ends when it ends
// When "fixture.json" is missing, "internal/fixture.json" is read: a snapshot of a hand-installed
// program copies that folder but not loose files.
// POST /fixture/update makes it the service of an isolated update (see service_role.h).
// Each start appends one JSON line to "fixture-starts.jsonl" next to its program file: the
// process id, arguments, working directory and environment, so tests can check what it was given.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/program_args.h"
#include "platform/supervised_process.h"
#include "service_role.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::atomic<bool> gTerminate{false};

void onTerminate(int) {
  gTerminate = true;
}

fs::path selfDir() {
  const auto self = platform::currentExecutablePath();
  return self ? base::utf8ToPath(*self).parent_path() : fs::current_path();
}

Json readConfig(const fs::path& dir) {
  std::ifstream in(dir / "fixture.json");
  if (!in) in.open(dir / "internal" / "fixture.json");
  if (!in) return Json::object();
  std::stringstream text;
  text << in.rdbuf();
  Json config = Json::parse(text.str(), nullptr, false);
  return config.is_object() ? config : Json::object();
}

void recordStart(const fs::path& dir, int argc, char** argv) {
  Json record;
  record["pid"] = platform::currentPid();
  record["args"] = Json::array();
  for (int i = 1; i < argc; ++i) record["args"].push_back(argv[i]);
  std::error_code ec;
  record["cwd"] = base::pathToUtf8(fs::current_path(ec));
  record["env"] = Json::object();
  for (const std::string& entry : platform::currentEnvironment()) {
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) record["env"][entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::ofstream out(dir / "fixture-starts.jsonl", std::ios::app);
  out << record.dump() << "\n";
}

int healthPort(const Json& config, int argc, char** argv) {
  if (config.contains("port")) return config["port"].get<int>();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--port=", 0) == 0) return std::atoi(arg.c_str() + 7);
  }
  const char* env = std::getenv("FIXTURE_HEALTH_PORT");
  return env ? std::atoi(env) : 0;
}

bool healthyNow(const Json& config, Clock::time_point started) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  if (config.contains("healthy_ms") && elapsed >= config["healthy_ms"].get<int64_t>()) return false;
  if (config.contains("flap_ms")) return (elapsed / config["flap_ms"].get<int64_t>()) % 2 == 0;
  return true;
}

int waitForTerminate() {
  while (!gTerminate) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}

constexpr const char* kChildFlag = "--fixture-serving-child";

int serveFromChild(int argc, char** argv) {
  const auto self = platform::currentExecutablePath();
  if (!self) return 2;
  platform::StartOptions start{.program = *self};
  for (int i = 1; i < argc; ++i) start.args.push_back(argv[i]);
  start.args.push_back(kChildFlag);
  const auto pid = platform::startDetached(start);
  if (!pid) return 2;
  waitForTerminate();
  (void)platform::killProcess(*pid);
  (void)platform::waitChild(*pid, std::chrono::seconds(5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto args = platform::programArguments(argc, argv);
      args.size() > 1 && args[1] == fixture::kWatchFlag) {
    return fixture::watchUpdater({args.begin() + 2, args.end()});
  }
  const fs::path dir = selfDir();
  const Json config = readConfig(dir);
  recordStart(dir, argc, argv);
  if (config.contains("exit_at_start")) return config["exit_at_start"].get<int>();

  if (config.value("ignore_sigterm", false)) {
    std::signal(SIGTERM, SIG_IGN);
  } else {
    std::signal(SIGTERM, onTerminate);
  }
  if (config.value("silent", false)) return waitForTerminate();
  const bool child = argc > 1 && std::string(argv[argc - 1]) == kChildFlag;
  if (config.value("listen_in_child", false) && !child) return serveFromChild(argc, argv);
  const std::string version = config.value("version", "0.0.0");
  const std::string reported = config.value("report_version", version);
  const std::string path = config.value("health_path", "/api/health");
  const int port = healthPort(config, argc, argv);
  const auto started = Clock::now();

  httplib::Server server;
  server.Get(path, [&](const httplib::Request&, httplib::Response& res) {
    if (config.value("redirect", false)) {
      res.set_redirect("/elsewhere", 302);
      return;
    }
    if (!healthyNow(config, started)) {
      res.status = 500;
      res.set_content(R"({"status":"failing"})", "application/json");
      return;
    }
    res.status = config.value("status_code", 200);
    res.set_content(Json{{"status", "ok"}, {"version", reported}}.dump(), "application/json");
  });

  server.Post("/fixture/update", [&](const httplib::Request& req, httplib::Response& res) {
    fixture::UpdateRequest request;
    const std::string error =
        fixture::decodeUpdateRequest(Json::parse(req.body, nullptr, false), request);
    const int watcher =
        error.empty() ? fixture::startUpdate(request, [] { gTerminate = true; }) : -1;
    res.status = watcher > 0 ? 200 : 400;
    res.set_content(Json{{"watcher", watcher}, {"error", error}}.dump(), "application/json");
  });

  std::thread watcher([&] {
    const int64_t exitAfter = config.value("exit_after_ms", int64_t(-1));
    while (!gTerminate) {
      if (exitAfter >= 0 && Clock::now() - started >= std::chrono::milliseconds(exitAfter)) {
        std::fprintf(stderr, "fixture: exiting as configured\n");
        std::_Exit(3);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    server.stop();
  });
  std::fprintf(stderr, "fixture: version %s on port %d\n", version.c_str(), port);
  const bool listened = server.listen("127.0.0.1", port);
  gTerminate = true;
  watcher.join();
  if (!listened && !server.is_running()) {
    std::fprintf(stderr, "fixture: cannot listen on port %d\n", port);
  }
  return listened ? 0 : 2;
}

#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace vistel_test {

using namespace std::chrono_literals;

// Whether this platform's vistel can make its windows; where it cannot, window commands answer
// as they do when no window can be made, and tests that need a window skip.
bool hostMakesWindows();
// The vistel that makes windows in tests: the built one, or on Windows its copy beside the web
// engine's loader double.
std::string windowHostProgram();
// The vistel whose windows run the real page in a real engine: the built one, or on Windows its
// copy beside the Chromium-backed loader double; empty where the build has none.
std::string pageHostProgram();

// Points the child's per-user configuration folder (XDG_CONFIG_HOME, APPDATA) at dir.
void redirectUserConfigDir(testing_support::ChildProcess::Options& options, const std::string& dir);

// A real vistel process for one test: its own data directory (ORVANE_DATA_DIR), its own
// temporary folder (TMPDIR, or TMP and TEMP) and no relay port unless the test sets one in
// options().
class HostFixture {
 public:
  explicit HostFixture(std::string program = windowHostProgram());

  // Change before start(): environment, working folder, stderr file.
  testing_support::ChildProcess::Options& options() { return options_; }
  // Change before start(): the program started.
  void setProgram(std::string program) { program_ = std::move(program); }
  bool start();
  // start() and the "ready" line.
  bool startReady();

  testing_support::ChildProcess& child() { return *child_; }
  const std::string& dataDir() const { return dataDir_.path(); }
  const std::string& tempDir() const { return tempDir_.path(); }
  std::string logPath() const { return dataDir_.path() + "/logs/vistel.log"; }

  // The next stdout line; an empty text (and a test failure) on time-out.
  std::string readLine(std::chrono::milliseconds timeout = 10s);
  // The next stdout line decoded as JSON; a discarded value on failure.
  nlohmann::json readJson(std::chrono::milliseconds timeout = 10s);
  // Writes the command and returns the result line carrying id, keeping any events seen on the
  // way in events(). An empty text on time-out.
  std::string request(const std::string& commandLine, const std::string& id,
                      std::chrono::milliseconds timeout = 10s);
  const std::vector<nlohmann::json>& events() const { return events_; }
  // Waits for an event with that name (also one already seen by request()).
  std::optional<nlohmann::json> waitEvent(const std::string& name,
                                          std::chrono::milliseconds timeout = 10s);

  // The page server's port, read from the log line the server writes when it starts.
  int httpPort(std::chrono::milliseconds timeout = 10s);

 private:
  std::string program_;
  testing_support::TempDir dataDir_;
  testing_support::TempDir tempDir_;
  testing_support::ChildProcess::Options options_;
  std::optional<testing_support::ChildProcess> child_;
  std::vector<nlohmann::json> events_;
  size_t eventsTaken_ = 0;
};

}  // namespace vistel_test

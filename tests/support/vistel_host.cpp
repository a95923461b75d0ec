#include "tests/support/vistel_host.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vistel_test {

using testing_support::ChildProcess;

#ifdef _WIN32
// No WebView2 runtime can run here: windows are made through the loader double placed beside a
// copy of vistel.exe, where the build has one.
#ifdef VISTEL_WINDOW_HOST
bool hostMakesWindows() {
  return true;
}

std::string windowHostProgram() {
  return VISTEL_WINDOW_HOST;
}
#else
bool hostMakesWindows() {
  return false;
}

std::string windowHostProgram() {
  return testing_support::binPath("vistel");
}
#endif

std::string pageHostProgram() {
#ifdef VISTEL_PAGE_HOST
  return VISTEL_PAGE_HOST;
#else
  return "";
#endif
}

void redirectUserConfigDir(ChildProcess::Options& options, const std::string& dir) {
  options.setEnv["APPDATA"] = dir;
}
#else
bool hostMakesWindows() {
  return true;
}

std::string windowHostProgram() {
  return testing_support::binPath("vistel");
}

std::string pageHostProgram() {
  return windowHostProgram();
}

void redirectUserConfigDir(ChildProcess::Options& options, const std::string& dir) {
  options.setEnv["XDG_CONFIG_HOME"] = dir;
}
#endif

HostFixture::HostFixture(std::string program) : program_(std::move(program)) {
  options_.setEnv["ORVANE_DATA_DIR"] = dataDir_.path();
  options_.setEnv["TMPDIR"] = tempDir_.path();
#ifdef _WIN32
  options_.setEnv["TMP"] = tempDir_.path();
  options_.setEnv["TEMP"] = tempDir_.path();
  // The web engine's profile, kept out of the shared prefix.
  options_.setEnv["LOCALAPPDATA"] = dataDir_.path();
#endif
  // Keeps a relay port set in the test run's own environment from reaching the child.
  options_.unsetEnv.push_back("ORVANE_WSRELAY_PORT");
}

bool HostFixture::start() {
  // Drops a child left from an earlier start before a new one uses the same data folder.
  child_.reset();
  if (auto started = ChildProcess::start(program_, options_)) child_.emplace(std::move(*started));
  return child_.has_value();
}

bool HostFixture::startReady() {
  if (!start()) return false;
  const std::string line = readLine();
  EXPECT_EQ(line, R"({"type":"ready"})");
  // The expectation above only records a mismatch; the returned comparison lets the caller stop.
  return line == R"({"type":"ready"})";
}

std::string HostFixture::readLine(std::chrono::milliseconds timeout) {
  auto line = child_->readLine(timeout);
  if (!line) {
    ADD_FAILURE() << "no line from vistel within " << timeout.count() << " ms";
    return "";
  }
  return *line;
}

nlohmann::json HostFixture::readJson(std::chrono::milliseconds timeout) {
  // With exceptions off, text that is not JSON, including the empty text of a time-out, becomes a
  // discarded value.
  return nlohmann::json::parse(readLine(timeout), nullptr, false);
}

std::string HostFixture::request(const std::string& commandLine, const std::string& id,
                                 std::chrono::milliseconds timeout) {
  child_->writeLine(commandLine);
  // One deadline covers all lines read, so a steady flow of events cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto line = child_->readLine(left);
    if (!line) break;
    auto message = nlohmann::json::parse(*line, nullptr, false);
    // The object test comes first because value() throws on other kinds, a discarded parse
    // included.
    if (message.is_object() && message.value("type", "") == "result" &&
        message.value("id", "") == id) {
      return *line;
    }
    // Events are kept for waitEvent; results with another id are dropped.
    if (message.is_object() && message.value("type", "") == "event") events_.push_back(message);
  }
  ADD_FAILURE() << "no result for id " << id << " to " << commandLine.substr(0, 200);
  return "";
}

std::optional<nlohmann::json> HostFixture::waitEvent(const std::string& name,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Events are taken in order of arrival, and those passed over are not looked at again. With A
    // and B kept, waiting for B moves the cursor from 0 to 2, so a later wait for A needs a new A.
    // Kept events are searched before the time is checked, so even a zero time-out finds one.
    for (; eventsTaken_ < events_.size(); ++eventsTaken_) {
      if (events_[eventsTaken_].value("event", "") == name) return events_[eventsTaken_++];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = child_->readLine(left);
    if (!line) return std::nullopt;
    auto message = nlohmann::json::parse(*line, nullptr, false);
    if (message.is_object() && message.value("type", "") == "event") events_.push_back(message);
  }
}

int HostFixture::httpPort(std::chrono::milliseconds timeout) {
  const std::string marker = "[HTTP] 服务启动 :";
  auto log = testing_support::waitForFileContaining(logPath(), marker, timeout);
  if (!log) {
    ADD_FAILURE() << "the log never named the HTTP port";
    return 0;
  }
  // Both the position and the marker's size count bytes, so the sum lands just after the colon;
  // atoi then stops at the first character that is not a digit.
  return std::atoi(log->c_str() + log->find(marker) + marker.size());
}

}  // namespace vistel_test

#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/fs_ops.h"

namespace updater {

// The local time as "YYYY-MM-DD hh:mm:ss", used in log lines, the lock file and reports.
std::string timeNow();

// The updater's log: "[time] message" lines appended to updater.log, echoed to standard error
// when verbose. Lines from several threads never interleave. Never fails: without a file it
// only echoes.
class updateLogger {
 public:
  updateLogger(platform::File file, bool verbose, std::FILE* stderrOut = stderr)
      : f(std::move(file)), stderrOut(stderrOut), verbose(verbose) {}

  template <class... Args>
  void Logf(fmt::format_string<Args...> format, Args&&... args) {
    line(fmt::format(format, std::forward<Args>(args)...));
  }
  // Writes one already formatted message as a line.
  void line(std::string_view message);
  void Close();

  bool hasFile() const { return f.isOpen(); }

 private:
  platform::File f;      // absent when the log file could not be opened
  std::FILE* stderrOut;  // where verbose lines are echoed
  bool verbose;
  std::mutex mu;  // serialises line()
};

// The log in the "logs" folder of the installation directory.
std::unique_ptr<updateLogger> newLogger(const std::string& installDir, bool verbose);
// The log "updater.log" in dir (created with its parents when missing).
std::unique_ptr<updateLogger> newLoggerAt(const std::string& dir, bool verbose);

}  // namespace updater

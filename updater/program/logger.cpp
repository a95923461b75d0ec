/*
 * Formats timestamped lines and hands them to the log file and, when verbose, to the echo stream.
 * line() and Close() take the same mutex, so a close cannot fall in the middle of a write.
 */
#include "updater/program/logger.h"

#include <filesystem>

#include "base/time.h"
#include "base/utf8_path.h"
#include "platform/files.h"

namespace updater {

std::string timeNow() {
  return base::formatTimestamp(std::chrono::system_clock::now());
}

void updateLogger::line(std::string_view message) {
  std::lock_guard lock(mu);
  const std::string text = fmt::format("[{}] {}\n", timeNow(), message);
  // A log that cannot be written must not stop an update.
  if (f.isOpen()) (void)f.writeAll(text);
  if (verbose && stderrOut) {
    std::fwrite(text.data(), 1, text.size(), stderrOut);
    std::fflush(stderrOut);
  }
}

void updateLogger::Close() {
  std::lock_guard lock(mu);
  (void)f.close();
}

std::unique_ptr<updateLogger> newLogger(const std::string& installDir, bool verbose) {
  return newLoggerAt(base::joinUtf8Path(installDir, "logs"), verbose);
}

std::unique_ptr<updateLogger> newLoggerAt(const std::string& dir, bool verbose) {
  (void)platform::makeDirectories(dir, 0755);
  auto file =
      platform::openFile(base::joinUtf8Path(dir, "updater.log"), platform::OpenMode::append, 0644);
  // A failed open is replaced by an empty File, so callers get a logger either way and line()
  // skips the file branch.
  return std::make_unique<updateLogger>(file ? std::move(*file) : platform::File(), verbose);
}

}  // namespace updater

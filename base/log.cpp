/*
 * Each call builds one complete line under the mutex, then writes and flushes it before releasing
 * the lock, so lines from different threads do not mix.
 */
#include "base/log.h"

#include "base/time.h"

namespace base {

Log& Log::instance() {
  static Log log;
  return log;
}

void Log::useFile(std::FILE* file) {
  std::lock_guard lock(mu_);
  file_ = file;
}

void Log::line(std::string_view text) {
  const auto now = std::chrono::system_clock::now();
  std::lock_guard lock(mu_);
  std::string out = file_ ? formatLogTimeMicros(now) : formatLogTimeSeconds(now);
  out += ' ';
  out += text;
  // Text that already ends in a newline does not get a second one.
  if (out.empty() || out.back() != '\n') out += '\n';
  std::FILE* sink = file_ ? file_ : stderr;
  std::fwrite(out.data(), 1, out.size(), sink);
  std::fflush(sink);
}

std::string hex(unsigned long long v) {
  return fmt::format("{:x}", v);
}

}  // namespace base

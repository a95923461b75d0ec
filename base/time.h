#pragma once

#include <chrono>
#include <string>

namespace base {

using SystemTime = std::chrono::system_clock::time_point;

// Local time as "YYYY/MM/DD hh:mm:ss.uuuuuu", the host log's line prefix.
std::string formatLogTimeMicros(SystemTime t);
// Local time as "YYYY/MM/DD hh:mm:ss", the prefix used when the log falls back to stderr.
std::string formatLogTimeSeconds(SystemTime t);
// Local time as "YYYY-MM-DD hh:mm:ss" (19 characters), the updater's time stamp.
std::string formatTimestamp(SystemTime t);
// A duration the way people read it: "2m0s", "30s", "1.5s", "250ms".
std::string formatDuration(std::chrono::nanoseconds d);

// Time source for behaviour that waits; tests swap in a fast one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual void sleepFor(std::chrono::nanoseconds d) const = 0;
};

// The real clock.
const Clock& systemClock();

}  // namespace base

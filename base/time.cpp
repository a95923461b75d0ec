/*
 * Wall-clock times are split into local calendar fields and formatted, with microseconds computed
 * separately because the calendar fields stop at seconds. Durations are formatted from their
 * nanosecond count alone. Code that waits gets its time through the Clock interface, whose real
 * version is one shared, stateless object.
 */
#include "base/time.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <thread>

namespace base {
namespace {

std::tm localParts(SystemTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // fmt's thread-safe local time (localtime_r or localtime_s, whichever the C library has).
  return fmt::localtime(secs);
}

long microsOf(SystemTime t) {
  const auto since = t.time_since_epoch();
  // The remainder is negative for times before the epoch, so a second is added and the modulo
  // repeated: -1 becomes 999999, while 250 stays 250.
  return long(std::chrono::duration_cast<std::chrono::microseconds>(since).count() % 1000000 +
              1000000) %
         1000000;
}

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  void sleepFor(std::chrono::nanoseconds d) const override { std::this_thread::sleep_for(d); }
};

// Go-style decimal with trailing zeros trimmed: 1.5, 2, 0.25.
std::string trimmedDecimal(double v) {
  std::string s = fmt::format("{:.9f}", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point is removed only after the zeros, and it stops their removal: "10.000000000" shrinks
  // to "10." and then "10", not "1".
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string formatLogTimeMicros(SystemTime t) {
  const std::tm p = localParts(t);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06}", p.tm_year + 1900, p.tm_mon + 1,
                     p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec, microsOf(t));
}

std::string formatLogTimeSeconds(SystemTime t) {
  const std::tm p = localParts(t);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", p.tm_year + 1900, p.tm_mon + 1,
                     p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec);
}

std::string formatTimestamp(SystemTime t) {
  const std::tm p = localParts(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.tm_year + 1900, p.tm_mon + 1,
                     p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec);
}

std::string formatDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const int64_t ns = d.count();
  // Zero is handled first because the nanosecond branch would print it as "0ns".
  if (ns == 0) return "0s";
  const std::string sign = ns < 0 ? "-" : "";
  const uint64_t abs = ns < 0 ? uint64_t(-ns) : uint64_t(ns);
  if (abs < 1000) return sign + std::to_string(abs) + "ns";
  if (abs < 1000000) return sign + trimmedDecimal(double(abs) / 1e3) + "µs";
  if (abs < 1000000000) return sign + trimmedDecimal(double(abs) / 1e6) + "ms";
  const uint64_t hours = abs / 3600000000000ULL;
  // Whole minutes modulo 60 leave out those already counted as hours: 5400 seconds give 1 hour, 90
  // % 60 = 30 minutes and 0 seconds, so "1h30m0s".
  const uint64_t minutes = abs / 60000000000ULL % 60;
  const double seconds = double(abs % 60000000000ULL) / 1e9;
  std::string out = sign;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Minutes are printed even when zero once there are hours, as in "1h0m5s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  return out + trimmedDecimal(seconds) + "s";
}

const Clock& systemClock() {
  // Created on the first call and shared by all callers, who get a reference they do not own.
  static const RealClock clock;
  return clock;
}

}  // namespace base

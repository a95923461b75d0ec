// Timing and the one result line every benchmark ends with.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  double milliseconds() const { return seconds() * 1000.0; }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The q-quantile (0..1) of the samples, nearest rank; 0 for no samples.
double quantile(std::vector<double> samples, double q);

using Extra = std::vector<std::pair<std::string, std::string>>;

// Prints "BENCH name=... value=... unit=... reference=... ratio=..." and the extra pairs; the
// ratio is value / reference.
void printResult(const std::string& name, double value, const std::string& unit, double reference,
                 const Extra& extra = {});

// The goal columns of a result line: goal=<text> and met=yes|no.
Extra goal(const std::string& text, bool met);

// A number as printed in result lines.
std::string number(double value);

}  // namespace bench

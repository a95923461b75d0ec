/*
 * Benchmark samples are reduced to a quantile, and results are printed as a single line of
 * key=value pairs on standard output.
 */
#include "bench/common/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  // The samples were passed by value, so sorting leaves the caller's order alone.
  std::sort(samples.begin(), samples.end());
  // Ranks count from 1: for five samples and q = 0.5, ceil(2.5) = 3 picks index 2. A q of 0 gives
  // rank 0, which is raised to the first sample.
  const double rank = std::ceil(q * double(samples.size()));
  const size_t index = rank < 1 ? 0 : std::min(samples.size() - 1, size_t(rank) - 1);
  return samples[index];
}

std::string number(double value) {
  // Plain decimals only: the table and scripts downstream do not parse exponents.
  const char* format = std::fabs(value) >= 1000 ? "%.0f" : std::fabs(value) >= 1 ? "%.2f" : "%.4f";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

Extra goal(const std::string& text, bool met) {
  return {{"goal", text}, {"met", met ? "yes" : "no"}};
}

void printResult(const std::string& name, double value, const std::string& unit, double reference,
                 const Extra& extra) {
  // A reference of zero or less prints a ratio of 0 instead of dividing.
  const double ratio = reference > 0 ? value / reference : 0;
  std::string line = "BENCH name=" + name + " value=" + number(value) + " unit=" + unit +
                     " reference=" + number(reference) + " ratio=" + number(ratio);
  for (const auto& [key, text] : extra) line += " " + key + "=" + text;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace bench

/*
 * Turns version text into three numbers and compares them in order of weight. Parsing strips
 * blanks and a leading v, cuts at the first "-", then reads up to three dot-separated parts, so
 * "v1.2-rc1" becomes 1, 2, 0 and a fourth part is ignored.
 */
#include "updater/package/version.h"

#include <charconv>
#include <string>

#include "base/trim.h"

namespace updater {
namespace {

// A decimal integer with an optional "+"; anything else, or out of range, reads as 0.
int64_t readPart(std::string_view part) {
  part = base::trimBlanks(part);
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The whole part must be a number: "3rc1" counts as 0, not 3.
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

int compareParts(int64_t a, int64_t b) {
  // Compared rather than subtracted, since the difference of two int64_t values can overflow.
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

Semver parseSemver(std::string_view text) {
  Semver version;
  text = base::trimBlanks(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  if (text.starts_with('V')) text.remove_prefix(1);
  text = text.substr(0, text.find('-'));

  int64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int64_t* part : parts) {
    const size_t dot = text.find('.');
    *part = readPart(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return version;
}

int CompareVersion(std::string_view a, std::string_view b) {
  const Semver x = parseSemver(a);
  const Semver y = parseSemver(b);
  if (int c = compareParts(x.major, y.major)) return c;
  if (int c = compareParts(x.minor, y.minor)) return c;
  return compareParts(x.patch, y.patch);
}

}  // namespace updater

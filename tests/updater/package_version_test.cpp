#include <gtest/gtest.h>

#include "updater/package/version.h"

namespace updater {
namespace {

TEST(CompareVersion, OrdersByMajorThenMinorThenPatch) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"1.10.0", "1.9.9", 1},  // numeric, not textual
      {"1.9.9", "1.10.0", -1},
      {"2.0.0", "1.99.99", 1},  // major decides before minor and patch
      {"1.2.9", "1.3.0", -1},   // minor decides before patch
      {"1.2.3", "1.2.4", -1},
      {"1.2.3", "1.2.3", 0},
      {"1.2.3-beta", "1.2.3", 0},  // pre-release suffix ignored
      {"1.2", "1.2.0", 0},
      {"1.2.3+7", "1.2.0", 0},  // "3+7" is not an integer
      {"V2", "2.0.0", 0},
      {"vV2", "2.0.0", 0},
      {"Vv2", "0.0.0", 0},  // "v" is removed only before "V"
      {"", "0.0.0", 0},
      {"abc", "0.0.0", 0},
      {" v1.4 ", "1.4.0", 0},
      {"1. 4 .+5", "1.4.5", 0},  // blanks around parts and a leading "+" are allowed
      {"1.2.3.4", "1.2.3", 0},   // parts after the third are ignored
      {"1.99999999999999999999.0", "1.0.0", 0},  // beyond 64 bits counts as 0
      {"9223372036854775807.0.0", "9223372036854775806.9.9", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersion(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(ParseSemver, ReadsEachPartSeparately) {
  const Semver v = parseSemver("v3.14.159-rc.1");
  EXPECT_EQ(v.major, 3);
  EXPECT_EQ(v.minor, 14);
  EXPECT_EQ(v.patch, 159);
  const Semver partial = parseSemver("7.x.2");
  EXPECT_EQ(partial.major, 7);
  EXPECT_EQ(partial.minor, 0);
  EXPECT_EQ(partial.patch, 2);
}

}  // namespace
}  // namespace updater

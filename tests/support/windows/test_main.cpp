// The Windows test programs' entry: either a helper process's body (Windows cannot fork, so the
// test program starts itself again for one) or the tests.
#include <gtest/gtest.h>

#include "tests/support/updater_fixtures.h"

int main(int argc, char** argv) {
  if (const auto status = testsupport::runUpdaterChildIfAsked(argc, argv)) return *status;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

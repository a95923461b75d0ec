// The Windows test programs' entry: either a helper process's body (Windows cannot fork, so the
// test program starts itself again for one) or the tests.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/updater_fixtures.h"

int main(int argc, char** argv) {
  if (const auto status = testsupport::runUpdaterChildIfAsked(argc, argv)) return *status;
  // The test runner waits for the end of our output: nothing we start, nor what that starts in
  // turn, may keep our own standard handles open past us.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    ::SetHandleInformation(::GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#pragma once

namespace updater::inplace {

// Test builds only: stops the in-place update for good at the named step when
// ORVANE_TEST_INPLACE_PAUSE names it, so a test can kill it exactly there. Does nothing
// otherwise, and nothing at all in a release build.
void inPlaceTestPause(const char* step);

}  // namespace updater::inplace

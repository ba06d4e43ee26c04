// The test programs' watchdog: a test that runs longer than its limit ends the test program with
// a report on standard error that names the test, the waits it has open (wait_notes.hpp) and,
// where the system can show them, the stacks of its threads, instead of leaving ctest to wait out
// the suite's time limit in silence. The limit is TELVO_TEST_TIME_LIMIT_SECONDS when set (the
// build's test lists set it a minute under ctest's limit per test), else
// `kDefaultTestTimeLimitSeconds`: longer than any test takes on a loaded two-core machine.
#pragma once

namespace telvo::testing {

inline constexpr int kDefaultTestTimeLimitSeconds = 240;

// Watches every test of the program from now on; call once, after InitGoogleTest.
void install_test_watchdog();

}  // namespace telvo::testing

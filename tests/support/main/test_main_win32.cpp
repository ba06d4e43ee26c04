// The test programs' main on Windows: GoogleTest's own, ending the process as soon as the tests
// have run. Under Wine 8 a test program whose tests had all finished sometimes never returned from
// the C runtime's exit (seen with suites that had started no thread of their own), which left its
// suite waiting for ctest's time-out; the result is already written by then.
#include <windows.h>

#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  ::ExitProcess(static_cast<UINT>(result));
}

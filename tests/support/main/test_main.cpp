// The test programs' main: GoogleTest's, with the test watchdog (support/test_watchdog.hpp), and
// an end of the program that suits the system (support/test_os.hpp, `end_test_program`).
#include <gtest/gtest.h>

#include "support/test_os.hpp"
#include "support/test_watchdog.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  telvo::testing::install_test_watchdog();
  telvo::testing::end_test_program(RUN_ALL_TESTS());
}

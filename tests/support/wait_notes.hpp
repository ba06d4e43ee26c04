// What a test is waiting for, so that a test that runs out of time says so. A `WaitNote` names
// one wait (which child, which file, which answer) for as long as it lives; the test watchdog
// (test_watchdog.hpp), which ends a test program whose test has run too long, prints the notes
// open at that moment. Notes may be made and ended on any thread.
#pragma once

#include <string>
#include <vector>

namespace telvo::testing {

class WaitNote {
 public:
  explicit WaitNote(std::string what);
  ~WaitNote();
  WaitNote(const WaitNote&) = delete;
  WaitNote& operator=(const WaitNote&) = delete;

 private:
  unsigned long long id_;
};

// The notes open now, oldest first.
std::vector<std::string> open_wait_notes();

}  // namespace telvo::testing

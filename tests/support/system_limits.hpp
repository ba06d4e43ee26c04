// What this system cannot make for a test, in one place: tests that plant symbolic links or a
// particular special file skip that case where the system has none, with the reason said here.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/special_files.hpp"
#include "support/test_os.hpp"

namespace telvo::testing {

// Whether a symbolic link can be made in the temporary folder (tried once). Wine 8 makes none
// (CreateSymbolicLinkW fails), and Windows refuses them to users without the right to make them.
bool can_make_symlinks();

// Why `kind` cannot be made here; empty when it can.
std::string special_file_unavailable(SpecialFile kind);

}  // namespace telvo::testing

// Skips the current test case when no symbolic link can be made here.
#define TELVO_SKIP_WITHOUT_SYMLINKS()                                                               \
  if (!::telvo::testing::can_make_symlinks())                                                       \
  GTEST_SKIP() << "this system makes no symbolic links here (Wine 8; Windows without the right)"

// Skips the current test case when a special file of `kind` cannot be made here.
#define TELVO_SKIP_WITHOUT_SPECIAL_FILE(kind)                                                       \
  if (auto telvo_unavailable_ = ::telvo::testing::special_file_unavailable(kind);                   \
      !telvo_unavailable_.empty())                                                                  \
  GTEST_SKIP() << telvo_unavailable_

// Skips the current test case under Wine, which cannot say which process holds a file open: its
// Restart Manager (RmGetList) names none, so no editor is ever seen holding its project.
#define TELVO_SKIP_UNDER_WINE_WITHOUT_FILE_HOLDERS()                                                \
  if (::telvo::testing::runs_under_wine())                                                          \
  GTEST_SKIP() << "Wine names no process holding a file open (its Restart Manager lists none)"

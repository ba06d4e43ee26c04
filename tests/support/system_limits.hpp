// What this system cannot make for a test, in one place: tests that plant symbolic links or a
// particular special file skip that case where the system has none, with the reason said here.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/special_files.hpp"

namespace telvo::testing {

// Whether a symbolic link can be made in the temporary folder (tried once). Wine 8 makes none
// (CreateSymbolicLinkW fails), and Windows refuses them to users without the right to make them.
bool can_make_symlinks();

// Why `kind` cannot be made here; empty when it can.
std::string special_file_unavailable(SpecialFile kind);

// Whether this system names the process that holds a file open or locked (tried once, on a file
// this process locks): the editor presence check rests on it. Wine 8's Restart Manager is a stub
// (RmStartSession answers ERROR_CALL_NOT_IMPLEMENTED). Defined in file_holders.cpp, which the
// test programs that use it link with the platform layer.
bool can_name_file_holders();

}  // namespace telvo::testing

// Skips the current test case when no symbolic link can be made here.
#define TELVO_SKIP_WITHOUT_SYMLINKS()                                                               \
  if (!::telvo::testing::can_make_symlinks())                                                       \
  GTEST_SKIP() << "this system makes no symbolic links here (Wine 8; Windows without the right)"

// Skips the current test case when this system cannot name a file's holder, so that no editor's
// handshake is trusted.
#define TELVO_SKIP_WITHOUT_FILE_HOLDERS()                                                           \
  if (!::telvo::testing::can_name_file_holders())                                                   \
  GTEST_SKIP() << "this system does not name a file's holder (Wine 8's Restart Manager is a stub)"

// Skips the current test case when a special file of `kind` cannot be made here.
#define TELVO_SKIP_WITHOUT_SPECIAL_FILE(kind)                                                       \
  if (auto telvo_unavailable_ = ::telvo::testing::special_file_unavailable(kind);                   \
      !telvo_unavailable_.empty())                                                                  \
  GTEST_SKIP() << telvo_unavailable_

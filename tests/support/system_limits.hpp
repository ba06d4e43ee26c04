// What this system cannot make for a test, in one place: tests that plant symbolic links or a
// particular special file skip that case where the system has none, with the reason said here.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/special_files.hpp"
#include "support/test_os.hpp"

namespace telvo::testing {

// Whether a symbolic link can be made in the temporary folder (tried once). Wine 8 makes none
// (CreateSymbolicLinkW fails), and Windows refuses them to users without the right to make them.
bool can_make_symlinks();

// Why no symbolic link can be made here, where none can.
inline constexpr const char* kNoSymlinksReason =
    "this system makes no symbolic links here (Wine 8; Windows without the right)";

// Whether a file whose name is not UTF-8 text can be made in the temporary folder (tried once).
// Wine 8 makes none: it refuses a name with an unpaired surrogate, which Windows itself takes.
bool can_make_names_not_utf8();

// Why `kind` cannot be made here; empty when it can.
std::string special_file_unavailable(SpecialFile kind);

// What a case of a table plants that this system may not make.
enum class Plant { nothing, link, fifo, socket };

// The cases of a table that could not run here: the test runs the others, then skips at its end
// naming these (TELVO_SKIP_CASES_NOT_RUN).
class CasesNotRun {
 public:
  // Whether the case can run here; when not, it is noted with the reason.
  bool can_run(const std::string& name, Plant plants);
  // The special files this system has that can be made here, to plant one case each; a kind it
  // has but cannot make here (the link to a device, without links) is noted.
  std::vector<SpecialFile> special_files();
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Whether this system names the process that holds a file open or locked (tried once, on a file
// this process locks): the editor presence check rests on it. Wine 8's Restart Manager is a stub
// (RmStartSession answers ERROR_CALL_NOT_IMPLEMENTED). Defined in file_holders.cpp, which the
// test programs that use it link with the platform layer.
bool can_name_file_holders();

}  // namespace telvo::testing

// Skips the current test case when no symbolic link can be made here.
#define TELVO_SKIP_WITHOUT_SYMLINKS()                                                               \
  if (!::telvo::testing::can_make_symlinks())                                                       \
  GTEST_SKIP() << ::telvo::testing::kNoSymlinksReason

// Skips the current test case when no file whose name is not UTF-8 text can be made here.
#define TELVO_SKIP_WITHOUT_NAMES_NOT_UTF8()                                                         \
  if (!::telvo::testing::can_make_names_not_utf8())                                                 \
  GTEST_SKIP() << "this system makes no file whose name is not UTF-8 text here (Wine 8)"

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

// Skips the current test case, naming the cases of `not_run` (a CasesNotRun) when there are any.
#define TELVO_SKIP_CASES_NOT_RUN(not_run)                                                           \
  if (!(not_run).text().empty()) GTEST_SKIP() << "not run here: " << (not_run).text()

// Windows error codes as IoError values: each mapped once to the errno value callers test, shown
// with the system's text and its own code, written once.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/file.hpp"
#include "core/file_win32.hpp"
#include "core/fs.hpp"
#include "core/io_error.hpp"
#include "support/temp_dir.hpp"

namespace telvo::core {
namespace {

TEST(IoErrorWin32, MapsWindowsCodesToErrno) {
  struct Case {
    unsigned long windows_code;
    int errno_value;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},     {ERROR_PATH_NOT_FOUND, ENOENT},  {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_SHARING_VIOLATION, EACCES},  {ERROR_ALREADY_EXISTS, EEXIST},  {ERROR_FILE_EXISTS, EEXIST},
      {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},   {ERROR_DISK_FULL, ENOSPC},       {ERROR_BROKEN_PIPE, EPIPE},
      {ERROR_INVALID_PARAMETER, EINVAL},  {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
      {ERROR_GEN_FAILURE, EIO},  // no closer errno value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows_code);
    EXPECT_EQ(win32::errno_of_windows_error(c.windows_code), c.errno_value);
    const IoError error = win32::io_error_of_windows_error(c.windows_code);
    EXPECT_EQ(error.kind, IoErrc::Os);
    EXPECT_EQ(error.os_code, c.errno_value);
    EXPECT_EQ(error.is_not_found(), c.errno_value == ENOENT);
  }
}

TEST(IoErrorWin32, SystemTextWithoutTheClosingStopAndTheNumberOnce) {
  const std::string text = win32::windows_error_text(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(win32::windows_error_text(0xDEADu), "Windows error 57005");

  const std::string shown = win32::io_error_of_windows_error(ERROR_ACCESS_DENIED).to_string();
  EXPECT_EQ(shown, text + " (os error 5)");
  EXPECT_EQ(shown.find("(os error"), shown.rfind("(os error")) << shown;
}

// The text carries the code as Windows reported it, never the errno value the error is classified
// by: failed calls of the file layer, and a system error code carried by a std::error_code.
TEST(IoErrorWin32, TheTextNamesTheSystemsCode) {
  testing::TempDir dir;
  struct Case {
    const char* what;
    IoError error;
    int errno_value;
    unsigned long windows_code;
  };
  const Case cases[] = {
      {"missing file", open_regular_file(dir / "absent.txt").error(), ENOENT, ERROR_FILE_NOT_FOUND},
      {"missing folder", open_regular_file(dir / "absent" / "file.txt").error(), ENOENT, ERROR_PATH_NOT_FOUND},
      {"existing name", create_new_directory(dir.path()).error(), EEXIST, ERROR_ALREADY_EXISTS},
      {"error code", IoError::from_error_code(std::error_code(ERROR_ACCESS_DENIED, std::system_category())), EACCES,
       ERROR_ACCESS_DENIED},
      {"more data", win32::io_error_of_windows_error(ERROR_MORE_DATA), EIO, ERROR_MORE_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error.kind, IoErrc::Os);
    EXPECT_EQ(c.error.os_code, c.errno_value);
    EXPECT_EQ(c.error.system_code, static_cast<int>(c.windows_code));
    EXPECT_EQ(c.error.to_string(), win32::windows_error_text(c.windows_code) + " (os error " +
                                       std::to_string(c.windows_code) + ")");
  }
  // An errno value of the C runtime is shown as one.
  EXPECT_TRUE(IoError::from_errno(EEXIST).to_string().ends_with(" (os error " + std::to_string(EEXIST) + ")"));
}

}  // namespace
}  // namespace telvo::core

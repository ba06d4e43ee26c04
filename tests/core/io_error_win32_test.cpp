// Windows error codes as IoError values: each mapped once to the errno value callers test, with the
// system's text and the number written once.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/file_win32.hpp"
#include "core/io_error.hpp"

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
  EXPECT_NE(shown.find(text), std::string::npos) << shown;
  const std::string number = " (os error " + std::to_string(EACCES) + ")";
  EXPECT_TRUE(shown.ends_with(number)) << shown;
  EXPECT_EQ(shown.find("(os error"), shown.rfind("(os error")) << shown;
}

}  // namespace
}  // namespace telvo::core

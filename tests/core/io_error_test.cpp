// A std::error_code made into an IoError by its category: the errno value callers test, and the
// text of the system that reported it, never another code's text or a bare number.
#include "core/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string>
#include <system_error>

namespace telvo::core {
namespace {

TEST(IoError, AnErrorCodeKeepsItsCategorysText) {
  // Code 2 of the system category is ENOENT on Linux and ERROR_FILE_NOT_FOUND on Windows: both a
  // missing entry, each with its own system's text.
  const std::error_code system_code(2, std::system_category());
  const std::error_code future_code = std::make_error_code(std::future_errc::broken_promise);
  struct Case {
    const char* what;
    std::error_code code;
    IoError expected;
  };
  const Case cases[] = {
      {"errno value", std::make_error_code(std::errc::no_such_file_or_directory), IoError::from_errno(ENOENT)},
      {"errno value", std::make_error_code(std::errc::permission_denied), IoError::from_errno(EACCES)},
      {"system code", system_code, IoError{IoErrc::Os, ENOENT, "", 2}},
      {"another category", future_code, IoError::of(IoErrc::Os, future_code.message())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + (": " + c.code.message()));
    const IoError error = IoError::from_error_code(c.code);
    EXPECT_EQ(error.kind, c.expected.kind);
    EXPECT_EQ(error.os_code, c.expected.os_code);
    EXPECT_EQ(error.system_code, c.expected.system_code);
    EXPECT_FALSE(error.message.empty());
    if (!c.expected.message.empty()) EXPECT_EQ(error.to_string(), c.expected.to_string());
    EXPECT_EQ(error.to_string().find(error.message), 0u) << error.to_string();
  }
  const IoError missing = IoError::from_error_code(system_code);
  EXPECT_TRUE(missing.is_not_found());
  EXPECT_TRUE(missing.to_string().ends_with(" (os error 2)")) << missing.to_string();
}

}  // namespace
}  // namespace telvo::core

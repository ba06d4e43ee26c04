// An OsError turned into the IoError callers of the file layer test: the errno value in os_code,
// the system's text, the number once.
#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace telvo::platform {
namespace {

// Code 2 is ENOENT on Linux and ERROR_FILE_NOT_FOUND on Windows: both a missing entry.
TEST(OsError, BecomesAnIoErrorWithItsNumberOnce) {
  const OsError missing = OsError::from_code(2);
  const core::IoError error = io_error_of(missing);
  EXPECT_EQ(error.kind, core::IoErrc::Os);
  EXPECT_EQ(error.os_code, ENOENT);
  EXPECT_TRUE(error.is_not_found());
  EXPECT_EQ(error.message, missing.text());
  EXPECT_FALSE(error.message.empty());
  EXPECT_EQ(error.to_string(), missing.to_string());
  const std::string shown = error.to_string();
  EXPECT_EQ(shown.find("(os error"), shown.rfind("(os error")) << shown;
}

// The text shows the code the system reported, whatever errno value classifies it: on Windows 5
// (access denied) is EACCES and 3 (path not found) ENOENT, on Linux both are their own errno.
TEST(OsError, TheIoErrorShowsTheSystemsCode) {
  for (const int code : {2, 3, 5, 17}) {
    SCOPED_TRACE(code);
    const OsError error = OsError::from_code(code);
    const core::IoError io = io_error_of(error);
    EXPECT_EQ(io.system_code, code);
    EXPECT_EQ(io.to_string(), error.to_string());
    EXPECT_TRUE(io.to_string().ends_with(" (os error " + std::to_string(code) + ")")) << io.to_string();
  }
}

TEST(OsError, KeepsAMessageOfItsOwn) {
  const OsError own{2, "the helper is missing"};
  EXPECT_EQ(own.text(), "the helper is missing");
  EXPECT_EQ(io_error_of(own).to_string(), "the helper is missing (os error " + std::to_string(ENOENT) + ")");
}

}  // namespace
}  // namespace telvo::platform

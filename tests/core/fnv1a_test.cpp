#include "core/fnv1a.hpp"

#include <gtest/gtest.h>

namespace telvo::core {
namespace {

TEST(Fnv1a64, KnownVectorsAreSixteenLowerCaseHexDigits) {
  struct Case {
    const char* text;
    const char* hex;
  };
  const Case cases[] = {
      {"", "cbf29ce484222325"},
      {"a", "af63dc4c8601ec8c"},
      {"foobar", "85944171f73967e8"},
      // The digest of an empty package change preview.
      {R"({"items":[],"conflicts":[],"legacyFiles":[],"legacyFolders":[]})", "975bc3a9961dfc1e"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_fnv1a64_hex(c.text), c.hex) << c.text;
}

}  // namespace
}  // namespace telvo::core

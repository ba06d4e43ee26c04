#include "core/json_whole_values.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "support/not_utf8_path.hpp"

namespace telvo::json {
namespace {

TEST(WholeValueWriters, SetsAndCountMapsComeOutInByteOrder) {
  EXPECT_EQ(to_compact_string(string_set_to_json_array(std::set<std::string>{"b", "B", "a", "ab", "é"})),
            R"(["B","a","ab","b","é"])");
  EXPECT_EQ(to_compact_string(string_set_to_json_array(std::set<std::string_view>{})), "[]");
  const std::map<std::string, std::uint64_t> counts = {
      {"b", 2}, {"A", 18446744073709551615ull}, {"a", 0}};
  const Value object = text_count_map_to_json_object(counts);
  EXPECT_EQ(to_compact_string(object), R"({"A":18446744073709551615,"a":0,"b":2})");
  EXPECT_TRUE(object.get("A")->is_unsigned());
}

TEST(WholeValueWriters, PathListFailsWholeOnTextThatIsNotUtf8) {
  const std::vector<std::filesystem::path> good = {"/a/b", core::path_from_utf8("c d/é")};
  auto v = path_list_to_json_array(good);
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact_string(*v), R"(["/a/b","c d/é"])");
  const std::vector<std::filesystem::path> bad = {"/a", "/b", testing::path_not_utf8("/c")};
  auto failed = path_list_to_json_array(bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace telvo::json

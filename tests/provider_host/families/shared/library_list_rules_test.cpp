#include <gtest/gtest.h>

#include <string>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "provider_host/families/shared/library_list_rules.hpp"

namespace telvo::provider_host {
namespace library_list_rules_test {

json::Value parse(const std::string& text) {
  auto v = json::parse_json_value_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

TEST(LibraryListRules, DownloadIds) {
  struct Case {
    const char* params;
    bool valid;
  };
  const Case cases[] = {
      {R"({"downloadIds":["a","b","a"]})", true},
      {R"({"downloadIds":[]})", false},
      {R"({"downloadIds":["a",""]})", false},
      {R"({"downloadIds":["a",1]})", false},
      {R"({"downloadIds":[null]})", false},
      {R"({"downloadIds":["a"],"other":1})", false},
      {R"({})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::from_value<DownloadIdsParams>(parse(c.params)).has_value(), c.valid) << c.params;
  }
  EXPECT_EQ(json::from_value<DownloadIdsParams>(parse(R"({"downloadIds":["a","b","a"]})"))->download_ids,
            (std::vector<std::string>{"a", "b", "a"}));
}

TEST(LibraryListRules, SourcePathsRefuseNulEverywhere) {
  using Texts = std::vector<std::string>;
  EXPECT_TRUE(valid_source_path_texts(Texts{"/a", "/b"}));
  EXPECT_FALSE(valid_source_path_texts(Texts{}));
  EXPECT_FALSE(valid_source_path_texts(Texts{""}));
  EXPECT_FALSE(valid_source_path_texts(Texts{"/a", std::string("/a\0/b", 5)}));
}

}  // namespace library_list_rules_test
}  // namespace telvo::provider_host

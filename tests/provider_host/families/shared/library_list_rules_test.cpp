#include <gtest/gtest.h>

#include <string>

#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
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
    EXPECT_EQ(json::from_slice<DownloadIdsParams>(std::string_view(c.params)).has_value(), c.valid) << c.params;
  }
  EXPECT_EQ(json::from_value<DownloadIdsParams>(parse(R"({"downloadIds":["a","b","a"]})"))->download_ids,
            (std::vector<std::string>{"a", "b", "a"}));
}

// A record with a source path list, read from text as params held as text are.
struct SourcePathsHolder {
  std::vector<std::filesystem::path> paths;
};
TELVO_JSON_DECLARE_RECORD(SourcePathsHolder);
TELVO_JSON_RECORD(SourcePathsHolder, "SourcePathsHolder", refuse_unknown,
                  field<&R::paths>("paths").with<SourcePathList>())

TEST(LibraryListRules, SourcePathsRefuseNulEverywhere) {
  struct Case {
    const char* list;
    bool valid;
  };
  const Case cases[] = {
      {R"(["/a","/b"])", true},
      {R"([])", false},
      {R"([""])", false},
      {R"(["/a","/a\u0000/b"])", false},
      {R"(["/a",3])", false},
      {R"("/a")", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collect_source_path_values(parse(c.list)).has_value(), c.valid) << c.list;
    const std::string text = std::string(R"({"paths":)") + c.list + "}";
    EXPECT_EQ(json::from_slice<SourcePathsHolder>(std::string_view(text)).has_value(), c.valid) << text;
  }
  EXPECT_EQ(*collect_source_path_values(parse(R"(["/a","/b"])")),
            (std::vector<std::filesystem::path>{"/a", "/b"}));
}

}  // namespace library_list_rules_test
}  // namespace telvo::provider_host

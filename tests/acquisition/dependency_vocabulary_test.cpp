// The closed word sets of dependency observations, read from stored JSON values and written by the
// record codec.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/records/dependency_records.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::acquisition {
namespace {

json::Value vocabulary_json(std::string_view text) { return *json::parse_json_value_text(text); }

TEST(DependencyVocabulary, KindReader) {
  EXPECT_EQ(*json::from_value<DependencyKind>(vocabulary_json(R"("tool_package")")), DependencyKind::ToolPackage);
  EXPECT_EQ(*json::from_value<DependencyKind>(vocabulary_json(R"({"avatar_base":null})")), DependencyKind::AvatarBase);
  for (const char* bad : {R"({"avatar_base":1})", R"({"shader":null,"other":null})", "{}", "null", R"("toolpackage")",
                          R"("Shader")", R"("")", "3", "[\"shader\"]"}) {
    EXPECT_FALSE(json::from_value<DependencyKind>(vocabulary_json(bad)).has_value()) << bad;
  }
  EXPECT_EQ(json::to_compact_string(*json::to_value(DependencyKind::Other)), R"("other")");
  EXPECT_EQ(json::to_compact_string(*json::to_value(DependencyKind::Shader)), R"("shader")");
}

TEST(DependencyVocabulary, TitleBelongsToTwoWordSets) {
  EXPECT_EQ(*json::from_value<SourceSpan>(vocabulary_json(R"("title")")), SourceSpan::Title);
  EXPECT_EQ(static_cast<int>(SourceSpan::Title), 3);
  EXPECT_EQ(*json::from_value<ExtractionMethod>(vocabulary_json(R"("title")")), ExtractionMethod::Title);
  EXPECT_EQ(static_cast<int>(ExtractionMethod::Title), 4);
  EXPECT_EQ(*json::from_value<SourceSpan>(vocabulary_json(R"({"description_link":null})")), SourceSpan::DescriptionLink);
  EXPECT_FALSE(json::from_value<SourceSpan>(vocabulary_json(R"("link")")).has_value());
  EXPECT_EQ(*json::from_value<ExtractionMethod>(vocabulary_json(R"("link")")), ExtractionMethod::Link);
  EXPECT_FALSE(json::from_value<ExtractionMethod>(vocabulary_json(R"("body")")).has_value());
}

}  // namespace
}  // namespace telvo::acquisition

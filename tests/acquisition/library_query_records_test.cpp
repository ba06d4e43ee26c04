#include "acquisition/records/library_query_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdl_store/library_records.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "support/record_reading.hpp"

namespace telvo::acquisition {
namespace {

using ::telvo::test::ReaderCase;
using ::telvo::test::reader_outcome;

constexpr char kQueryKeys[] =
    "one of `schemaVersion`, `sort`, `vn3`, `use`, `useMode`, `source`, `state`, `text`, "
    "`availabilityStatus`, `sourceCategory`, `descriptionLinksTo`, `limit`, `offset`";

TEST(LibraryQueryRead, TakesDefaultsForAbsentFields) {
  const LibraryQuery q = ::telvo::test::read_value<LibraryQuery>(R"({"schemaVersion":"0.3"})");
  LibraryQuery expected;
  expected.schema_version = "0.3";
  EXPECT_EQ(q, expected);
  EXPECT_EQ(q.source, "all");
  EXPECT_EQ(q.state, "all");
  EXPECT_EQ(q.text, "");
  EXPECT_EQ(q.limit, 50u);
  EXPECT_EQ(q.offset, 0u);
  EXPECT_EQ(q.vn3, std::nullopt);

  const LibraryQuery full = ::telvo::test::read_value<LibraryQuery>(
      R"({"offset":7,"limit":100000,"descriptionLinksTo":"booth:2","sourceCategory":null,
          "availabilityStatus":"available","text":"hat","state":"s","source":"cloud","useMode":"all",
          "use":"vrchat_personal","vn3":{"state":"parsed","items":["A"],"includeContact":true},
          "sort":"title","schemaVersion":"0.3"})");
  EXPECT_EQ(full.vn3, (Vn3Filter{"parsed", {"A"}, true}));
  EXPECT_EQ(full.limit, 100000u);
  EXPECT_EQ(full.offset, 7u);
  EXPECT_EQ(full.source_category, std::nullopt);
  EXPECT_EQ(full.description_links_to, "booth:2");
}

TEST(LibraryQueryRead, ArrayFormNeedsItsNonDefaultedElements) {
  const std::string eleven = R"(["0.3",null,null,null,null,"all","all","",null,null,null)";
  const std::vector<ReaderCase> cases = {
      {R"(["0.3",null,null,null,null,"all","all","",null,null])",
       "invalid length 10, expected struct Query with 13 elements"},
      {R"(["0.3",null,null,null,null,"all"])", "invalid length 8, expected struct Query with 13 elements"},
      {"[]", "invalid length 0, expected struct Query with 13 elements"},
      {R"(["0.3",null,null,null,null,"all","all","",null,null,null,1,2,3])",
       "invalid length 14, expected fewer elements in array"},
  };
  for (const ReaderCase& c : cases) EXPECT_EQ(reader_outcome<LibraryQuery>(c.input), c.expected) << c.input;
  const LibraryQuery q = ::telvo::test::read_value<LibraryQuery>(eleven + "]");
  EXPECT_EQ(q.limit, 50u);
  EXPECT_EQ(q.offset, 0u);
  EXPECT_EQ(::telvo::test::read_value<LibraryQuery>(eleven + ",5,6]").offset, 6u);
}

TEST(LibraryQueryRead, RefusesBadValuesAndUnknownKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"sort":"title"})", "missing field `schemaVersion`"},
      {R"({"sort":1})", "invalid type: integer `1`, expected a string"},
      {R"({"page":1})", "unknown field `page`, expected " + std::string(kQueryKeys)},
      {R"({"schemaVersion":"0.3","Limit":1})", "unknown field `Limit`, expected " + std::string(kQueryKeys)},
      {R"({"schemaVersion":"0.3","limit":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"schemaVersion":"0.3","offset":-5})", "invalid value: integer `-5`, expected usize"},
      {R"({"schemaVersion":"0.3","limit":2.5})", "invalid type: floating point `2.5`, expected usize"},
      {R"({"schemaVersion":"0.3","limit":null})", "invalid type: null, expected usize"},
      {R"({"schemaVersion":"0.3","limit":0})", "ok"},
      {R"({"schemaVersion":"0.3","source":null})", "invalid type: null, expected a string"},
      {R"({"schemaVersion":"0.3","text":null})", "invalid type: null, expected a string"},
      {R"({"schemaVersion":"0.3","sourceCategory":null})", "ok"},
      {R"({"schemaVersion":null})", "invalid type: null, expected a string"},
      {R"({"schemaVersion":"0.3","vn3":{}})", "ok"},
      {R"({"schemaVersion":"0.3","vn3":null})", "ok"},
      {R"({"schemaVersion":"0.3","vn3":{"items":null}})", "invalid type: null, expected a sequence"},
      {R"({"schemaVersion":"0.3","vn3":{"includeContact":null}})", "invalid type: null, expected a boolean"},
      {R"({"schemaVersion":"0.3","vn3":{"state":3}})", "invalid type: integer `3`, expected a string"},
      {R"({"schemaVersion":"0.3","vn3":{"x":1}})",
       "unknown field `x`, expected one of `state`, `items`, `includeContact`"},
      {R"({"schemaVersion":"0.3","vn3":[]})", "invalid length 0, expected struct Vn3Filter with 3 elements"},
      {R"({"schemaVersion":"0.3","vn3":[null]})", "ok"},
      {R"({"schemaVersion":"0.3","vn3":[null,[],false,1]})", "invalid length 4, expected fewer elements in array"},
      {R"({"schemaVersion":"0.3","vn3":"A"})", "invalid type: string \"A\", expected struct Vn3Filter"},
      {"null", "invalid type: null, expected struct Query"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(reader_outcome<LibraryQuery>(input), expected) << input;
  EXPECT_EQ(::telvo::test::read_value<LibraryQuery>(R"({"schemaVersion":"0.3","vn3":{}})").vn3, Vn3Filter{});
}

TEST(LibraryQueryRead, EntryPointReadsNestedFilters) {
  auto none = deserialize_library_query(::telvo::test::parse(R"({"schemaVersion":"0.3","vn3":null})"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->vn3, std::nullopt);
  auto some = deserialize_library_query(::telvo::test::parse(R"({"schemaVersion":"0.3","vn3":[null,["A","B"]]})"));
  ASSERT_TRUE(some);
  EXPECT_EQ(some->vn3, (Vn3Filter{std::nullopt, {"A", "B"}, false}));
  // The filter's own readers, which the query's `vn3` goes through.
  auto optional_none = deserialize_optional_vn3_filter(json::Value(nullptr));
  ASSERT_TRUE(optional_none);
  EXPECT_EQ(*optional_none, std::nullopt);
  auto optional_some = deserialize_optional_vn3_filter(::telvo::test::parse(R"([null,["A","B"]])"));
  ASSERT_TRUE(optional_some);
  EXPECT_EQ(*optional_some, some->vn3);
  auto filter = deserialize_vn3_filter(json::Value(nullptr));
  ASSERT_FALSE(filter);
  EXPECT_EQ(filter.error().message, "invalid type: null, expected struct Vn3Filter");
  auto query = deserialize_library_query(::telvo::test::parse(R"({"schemaVersion":"0.3","limit":5})"));
  ASSERT_TRUE(query);
  EXPECT_EQ(query->limit, 5u);
}

// The library views write the library database's cards and metadata; their key order, nulls
// and empty lists are those of the library entry records.
TEST(LibraryEntryCards, WriteEveryKeyInOrder) {
  using namespace bdl_store;
  WarehouseEntryCard card{"whi-1", "whi-1", "Hat", "imported_material", std::nullopt,
                          ArtifactMode::GenerateVpm, "2026-01-01T00:00:00.000Z", {}};
  EXPECT_EQ(::telvo::test::compact(card),
            R"({"warehouseItemId":"whi-1","folderName":"whi-1","displayName":"Hat","kind":"imported_material",)"
            R"("artifactMode":null,"effectiveArtifactMode":"generate_vpm","createdAt":"2026-01-01T00:00:00.000Z",)"
            R"("artifacts":[]})");
  card.artifact_mode = ArtifactMode::UseOriginalUnitypackage;
  card.artifacts.push_back(WarehouseArtifactRef{"a.unitypackage", "sha256:aa", ArtifactState::Quarantined,
                                                18446744073709551615ull, CopyRole::GeneratedVpm});
  EXPECT_EQ(::telvo::test::compact(card),
            R"({"warehouseItemId":"whi-1","folderName":"whi-1","displayName":"Hat","kind":"imported_material",)"
            R"("artifactMode":"use_original_unitypackage","effectiveArtifactMode":"generate_vpm",)"
            R"("createdAt":"2026-01-01T00:00:00.000Z","artifacts":[{"relativePath":"a.unitypackage",)"
            R"("artifactSha256":"sha256:aa","state":"quarantined","sizeBytes":18446744073709551615,)"
            R"("role":"generated_vpm"}]})");

  WarehouseEntryDetail detail{"whi-2", "f", "D", "downloaded_material", ArtifactMode::GenerateVpm,
                              ArtifactMode::GenerateVpm, "c",
                              {WarehouseArtifactFact{"x.zip", "sha256:bb", ArtifactState::Pending, 3,
                                                     std::nullopt, "2026-01-02T00:00:00.000Z", std::nullopt,
                                                     true, {"booth:1"}, CopyRole::Original}}};
  EXPECT_EQ(::telvo::test::compact(detail),
            R"({"warehouseItemId":"whi-2","folderName":"f","displayName":"D","kind":"downloaded_material",)"
            R"("artifactMode":"generate_vpm","effectiveArtifactMode":"generate_vpm","createdAt":"c",)"
            R"("artifacts":[{"relativePath":"x.zip","artifactSha256":"sha256:bb","state":"pending",)"
            R"("sizeBytes":3,"suggestedFileName":null,"inspectedAt":"2026-01-02T00:00:00.000Z",)"
            R"("rejectionReason":null,"sourceCorrelated":true,"mappedProductIds":["booth:1"],"role":"original"}]})");

  const LibraryEntryMetadata metadata{"0.1", "whi-1", 0, "Hat", std::nullopt, std::nullopt};
  EXPECT_EQ(::telvo::test::compact(metadata),
            R"({"schemaVersion":"0.1","entryId":"whi-1","revision":0,"displayName":"Hat",)"
            R"("productId":null,"thumbnailRef":null})");
}

}  // namespace
}  // namespace telvo::acquisition

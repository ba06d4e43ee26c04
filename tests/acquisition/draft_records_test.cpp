#include "acquisition/records/draft_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_value_eq.hpp"
#include "orchestrator/recipe_document_store.hpp"
#include "support/record_reading.hpp"

namespace telvo::acquisition {
namespace {

using ::telvo::test::ReaderCase;
using ::telvo::test::reader_outcome;

constexpr char kSelectionKeys[] =
    "one of `identity`, `displayName`, `source`, `variantName`, `shopName`, `warehouseItemId`";

TEST(DraftSelectionRead, ArrayFormMayStopAfterTheSource) {
  const std::vector<ReaderCase> cases = {
      {R"(["booth:1","Hat","cloud"])", "ok"},
      {R"(["booth:1","Hat","cloud","Red"])", "ok"},
      {R"(["booth:1","Hat","cloud",null,null,"whi-1"])", "ok"},
      {R"(["booth:1","Hat"])", "invalid length 2, expected struct Selection with 6 elements"},
      {R"(["booth:1","Hat","cloud",null,null,null,null])", "invalid length 7, expected fewer elements in array"},
      {R"({"identity":"booth:1","displayName":"Hat","source":"cloud","shopName":null})", "ok"},
      {R"({"identity":"booth:1","displayName":"Hat","source":"cloud","shop":null})",
       "unknown field `shop`, expected " + std::string(kSelectionKeys)},
      {R"({"identity":"booth:1","displayName":null,"source":"cloud"})", "invalid type: null, expected a string"},
      {R"({"identity":"booth:1","displayName":"Hat","source":"cloud","variantName":1})",
       "invalid type: integer `1`, expected a string"},
      {R"({"displayName":"Hat"})", "missing field `identity`"},
      {"null", "invalid type: null, expected struct Selection"},
  };
  for (const ReaderCase& c : cases) EXPECT_EQ(reader_outcome<DraftSelection>(c.input), c.expected) << c.input;
  EXPECT_EQ(::telvo::test::read_value<DraftSelection>(R"(["booth:1","Hat","cloud"])"),
            (DraftSelection{"booth:1", "Hat", "cloud", {}, {}, {}}));
  EXPECT_EQ(::telvo::test::read_value<DraftSelection>(R"(["booth:1","Hat","cloud",null,null,"whi-1"])").warehouse_item_id,
            "whi-1");
}

TEST(DraftSelectionWrite, WritesAllSixKeysWithNulls) {
  const DraftSelection s =
      ::telvo::test::read_value<DraftSelection>(R"({"identity":"sha256:aa","displayName":"Hat","source":"local","shopName":null})");
  EXPECT_EQ(json::to_compact_string(serialize_draft_selection(s)),
            R"({"identity":"sha256:aa","displayName":"Hat","source":"local","variantName":null,)"
            R"("shopName":null,"warehouseItemId":null})");
}

TEST(DraftRequestsRead, FollowTheirTables) {
  const std::string sel = R"(["booth:1","Hat","cloud"])";
  const std::vector<std::pair<std::string, std::string>> drafts = {
      {R"({"schemaVersion":"0.1","kind":"selection_draft","draftId":"recipe-draft-1","title":"T",)"
       R"("createdAt":"2026-01-01T00:00:00.000Z","selections":[)" + sel + "]}", "ok"},
      {R"({"schemaVersion":"0.1","kind":"selection_draft","draftId":"d","title":"T","createdAt":"c",)"
       R"("selections":[],"revision":1})",
       "unknown field `revision`, expected one of `schemaVersion`, `kind`, `draftId`, `title`, "
       "`createdAt`, `selections`"},
      {R"({"schemaVersion":"0.1","kind":"k","draftId":"d","title":"T","createdAt":"c","selections":null})",
       "invalid type: null, expected a sequence"},
      {R"({"schemaVersion":"0.1","kind":"k","draftId":"d","title":"T","createdAt":"c","selections":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"schemaVersion":"0.1","kind":"k","draftId":"d","title":"T","createdAt":"c","selections":[null]})",
       "invalid type: null, expected struct Selection"},
      {R"(["0.1","k","d","T","c"])", "invalid length 5, expected struct Draft with 6 elements"},
      {R"({"title":"T","kind":"k"})", "missing field `schemaVersion`"},
  };
  for (const auto& [input, expected] : drafts) EXPECT_EQ(reader_outcome<Draft>(input), expected) << input;

  const std::vector<ReaderCase> saves = {
      {R"({"schemaVersion":"0.1","draftId":"d","title":"T","baseRevision":0,"selections":[]})", "ok"},
      {R"({"schemaVersion":"0.1","draftId":"d","title":"T","baseRevision":18446744073709551615,"selections":[]})", "ok"},
      {R"({"schemaVersion":"0.1","draftId":"d","title":"T","baseRevision":-1,"selections":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"schemaVersion":"0.1","draftId":"d","title":"T","baseRevision":1.5,"selections":[]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"schemaVersion":"0.1","draftId":"d","title":"T","baseRevision":"1","selections":[]})",
       "invalid type: string \"1\", expected u64"},
      {R"({"schemaVersion":"0.1","draftId":"d","title":"T","selections":[]})", "missing field `baseRevision`"},
      {R"(["0.1","d","T",1])", "invalid length 4, expected struct Save with 5 elements"},
      {R"(["0.1","d","T",1,[],1])", "invalid length 6, expected fewer elements in array"},
  };
  for (const ReaderCase& c : saves) EXPECT_EQ(reader_outcome<DraftSaveRequest>(c.input), c.expected) << c.input;

  const std::vector<ReaderCase> adds = {
      {R"({"schemaVersion":"0.1","draftId":"d","baseRevision":3,"selections":[["a","b","local"]]})", "ok"},
      {R"({"schemaVersion":"0.1","draftId":"d","baseRevision":3,"title":"T","selections":[]})",
       "unknown field `title`, expected one of `schemaVersion`, `draftId`, `baseRevision`, `selections`"},
      {R"(["0.1","d",3])", "invalid length 3, expected struct Add with 4 elements"},
      {"7", "invalid type: integer `7`, expected struct Add"},
  };
  for (const ReaderCase& c : adds) {
    EXPECT_EQ(reader_outcome<DraftAddSelectionRequest>(c.input), c.expected) << c.input;
  }

  const std::vector<ReaderCase> gets = {
      {R"({"schemaVersion":"0.1","draftId":"d"})", "ok"},
      {R"({})", "missing field `schemaVersion`"},
      {R"({"draftId":"d"})", "missing field `schemaVersion`"},
      {R"(["0.1"])", "invalid length 1, expected struct Get with 2 elements"},
      {R"({"schemaVersion":"0.1","draftId":"d","x":1})", "unknown field `x`, expected `schemaVersion` or `draftId`"},
  };
  for (const ReaderCase& c : gets) EXPECT_EQ(reader_outcome<DraftGetRequest>(c.input), c.expected) << c.input;

  const std::vector<ReaderCase> products = {
      {R"(["0.1","booth:1"])", "ok"},
      {R"(["0.1","booth:1","x"])", "invalid length 3, expected fewer elements in array"},
      {R"({"schemaVersion":"0.1","productId":1})", "invalid type: integer `1`, expected a string"},
      {"[]", "invalid length 0, expected struct Request with 2 elements"},
  };
  for (const ReaderCase& c : products) {
    EXPECT_EQ(reader_outcome<LibraryProductRequest>(c.input), c.expected) << c.input;
  }
}

TEST(DraftWrite, WritesTheStoredFormAndReadsBackEqual) {
  const Draft draft{"0.1", "selection_draft", "recipe-draft-1", "Summer",
                    "2026-12-14T04:20:22.123Z",
                    {DraftSelection{"booth:1", "Hat", "cloud", "Red", std::nullopt, std::nullopt},
                     DraftSelection{"sha256:" + std::string(64, 'c'), "Local", "local", {}, "Shop", "whi-1"}}};
  const json::Value written = serialize_draft(draft);
  EXPECT_EQ(json::to_compact_string(written),
            R"({"schemaVersion":"0.1","kind":"selection_draft","draftId":"recipe-draft-1","title":"Summer",)"
            R"("createdAt":"2026-12-14T04:20:22.123Z","selections":[{"identity":"booth:1","displayName":"Hat",)"
            R"("source":"cloud","variantName":"Red","shopName":null,"warehouseItemId":null},)"
            R"({"identity":"sha256:cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",)"
            R"("displayName":"Local","source":"local","variantName":null,"shopName":"Shop","warehouseItemId":"whi-1"}]})");
  auto back = deserialize_draft(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, draft);
}

std::string nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "[";
  for (int i = 0; i < levels; ++i) text += "]";
  return text;
}

TEST(StoredRecipeDocument, DecodesBothFormsAndSkipsUnknownKeys) {
  auto doc = orchestrator::decode_stored_recipe_document(
      R"({"revision":3,"extra":{"a":[1,{"b":null}]},"recipe":{"z":1,"a":[true]},"updatedAt":"t"})" " \n");
  ASSERT_TRUE(doc) << doc.error().to_string();
  EXPECT_EQ(doc->revision, 3u);
  EXPECT_EQ(doc->updated_at, "t");
  EXPECT_EQ(json::to_compact_string(doc->recipe), R"({"z":1,"a":[true]})");  // key order kept
  auto array = orchestrator::decode_stored_recipe_document(R"([{"z":1,"a":[true]},3,"t"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, *doc);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"recipe":null,"revision":0,"updatedAt":"t"})", "ok"},
      {R"({"recipe":1,"revision":0,"updatedAt":"t"} x)", "trailing characters at line 1 column 43"},
      {R"({"recipe":1,"recipe":2,"revision":0,"updatedAt":"t"})", "duplicate field `recipe` at line 1 column 20"},
      {R"({"recipe":null,"recipe":2,"revision":0,"updatedAt":"t"})", "duplicate field `recipe` at line 1 column 23"},
      {R"({"revision":0,"updatedAt":"t"})", "missing field `recipe` at line 1 column 30"},
      {R"({"recipe":1,"updatedAt":"t"})", "missing field `revision` at line 1 column 28"},
      {R"({"recipe":1,"revision":-1,"updatedAt":"t"})", "invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {R"([1,2])", "invalid length 2, expected struct StoredRecipeDocument with 3 elements at line 1 column 5"},
      {R"([1,2,"t",4])", "trailing characters at line 1 column 10"},
      {R"("doc")", "invalid type: string \"doc\", expected struct StoredRecipeDocument at line 1 column 5"},
      {"{\"recipe\":\"\xff\",\"revision\":0,\"updatedAt\":\"t\"}", "invalid unicode code point at line 1 column 13"},
      // The document's own object is level 1: a recipe of 126 nested arrays makes 127 levels.
      {R"({"recipe":)" + nested(126) + R"(,"revision":0,"updatedAt":"t"})", "ok"},
      {R"({"recipe":)" + nested(127) + R"(,"revision":0,"updatedAt":"t"})",
       "recursion limit exceeded at line 1 column 137"},
      // A skipped value is not counted against the allowance, however deep.
      {R"({"skipped":)" + nested(100000) + R"(,"recipe":1,"revision":0,"updatedAt":"t"})", "ok"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(::telvo::test::text_outcome<orchestrator::StoredRecipeDocument>(input), expected) << input.substr(0, 80);
  }
}

TEST(StoredRecipeDocument, HoldsADraftThatReadsBack) {
  const Draft draft{"0.1", "selection_draft", "recipe-draft-2", "T", "c", {}};
  json::Object doc;
  doc.insert("recipe", serialize_draft(draft));
  doc.insert("revision", json::Value(std::uint64_t{4}));
  doc.insert("updatedAt", json::Value("u"));
  auto decoded = orchestrator::decode_stored_recipe_document(json::to_pretty_string(json::Value(doc)));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(json::json_value_eq(decoded->recipe, serialize_draft(draft)));
  auto back = deserialize_draft(std::move(decoded->recipe));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, draft);
}

}  // namespace
}  // namespace telvo::acquisition

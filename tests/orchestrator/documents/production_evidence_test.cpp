// Production evidence records: their reader forms, their written form and the evidence store.
#include "orchestrator/documents/production_evidence.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_codec.hpp"
#include "orchestrator/documents/document_store.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace production_evidence_test {

namespace fs = std::filesystem;
using K = DocumentStoreErrorKind;

ProductionEvidenceV01 made(const std::string& id, std::optional<std::string> resolution_id) {
  return new_production_evidence(id, ProductionEvidenceKind::missing_asset, EvidenceSubject{"warehouse:w-1", {}},
                                 "2026-01-02T03:04:05.006Z", "no local copy", EvidenceSourceRef{std::move(resolution_id), {}});
}

Result<fs::path, DocumentStoreError> store_one(const JobDocumentStore& store, const ProductionEvidenceV01& record) {
  return store_production_evidence(store, record);
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The reading of `text` as the store would write it, or its error text prefixed with "error: ".
std::string outcome(std::string_view text) {
  auto read = parse_production_evidence_json(text);
  if (!read) return "error: " + read.error().message;
  return render_json_document_file(*json::to_value(*read));
}

constexpr const char* kHead = R"("schemaVersion":"0.1","evidenceId":"e","kind":"missing_asset","subject":{"ref":"r"},)"
                              R"("observedAt":"t","detail":"d")";

TEST(ProductionEvidenceRecord, WrittenFormOfAMadeRecord) {
  const ProductionEvidenceV01 record = made("e-1", "lr-1");
  EXPECT_EQ(record.schema_version, "0.1");
  telvo::testing::TempDir dir;
  JobDocumentStore evidence;
  evidence.directory = dir / "evidence";
  auto stored = store_one(evidence, record);
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  const std::string text = file_text(*stored);
  EXPECT_EQ(text,
            "{\n  \"schemaVersion\": \"0.1\",\n  \"evidenceId\": \"e-1\",\n  \"kind\": \"missing_asset\",\n"
            "  \"subject\": {\n    \"ref\": \"warehouse:w-1\"\n  },\n  \"observedAt\": \"2026-01-02T03:04:05.006Z\",\n"
            "  \"detail\": \"no local copy\",\n  \"sourceRef\": {\n    \"localResolutionId\": \"lr-1\"\n  },\n"
            "  \"resolution\": null\n}\n");
  auto back = parse_production_evidence_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, record);
}

TEST(ProductionEvidenceRecord, ReaderForms) {
  struct Case {
    const char* name;
    std::string text;
    const char* expect;  // a substring of the outcome
  };
  const std::string obj = std::string("{") + kHead;
  const std::string arr = R"(["0.1","e","guard_denied",["r"],"t","d")";
  const std::vector<Case> cases = {
      {"no sourceRef, no resolution", obj + "}", "\"sourceRef\": {},\n  \"resolution\": null"},
      {"null resolution", obj + R"(,"resolution":null})", "\"resolution\": null"},
      {"null sourceRef", obj + R"(,"sourceRef":null})", "error: invalid type: null"},
      {"resolution", obj + R"(,"resolution":{"resolvedAt":"a","resolutionRef":"b"}})",
       "\"resolution\": {\n    \"resolvedAt\": \"a\",\n    \"resolutionRef\": \"b\"\n  }"},
      {"resolution one value", obj + R"(,"resolution":["a"]})", "error: invalid length 1"},
      {"null label", std::string("{") + R"("subject":{"ref":"r","label":null},"schemaVersion":"0.1","evidenceId":"e",)"
                                        R"("kind":"missing_asset","observedAt":"t","detail":"d"})",
       "\"subject\": {\n    \"ref\": \"r\"\n  }"},
      {"kind object",
       R"({"schemaVersion":"0.1","evidenceId":"e","kind":{"guard_denied":null},"subject":{"ref":"r"},)"
       R"("observedAt":"t","detail":"d"})",
       "\"kind\": \"guard_denied\""},
      {"kind capital", R"({"kind":"Missing_asset"})", "error: unknown variant `Missing_asset`"},
      {"kind empty", R"({"kind":""})", "error: unknown variant ``"},
      {"kind two keys", R"({"kind":{"missing_asset":null,"guard_denied":null}})", "error:"},
      {"missing id and detail", R"({"schemaVersion":"0.1","kind":"missing_asset","subject":{"ref":"r"},"observedAt":"t"})",
       "error: missing field `evidenceId`"},
      {"duplicate id", obj + R"(,"evidenceId":"f"})", "error: duplicate field `evidenceId`"},
      {"unknown keys skipped", std::string("{\"x\":{\"a\":[1,{\"b\":null}]},\"x\":[]," ) + kHead + "}",
       "\"evidenceId\": \"e\""},
      {"any schema version", R"({"schemaVersion":"9","evidenceId":"","kind":"missing_asset","subject":{"ref":"r"},"observedAt":"t","detail":"d"})",
       "\"schemaVersion\": \"9\""},
      {"array 8", arr + R"(,{"localResolutionId":"lr"},null])", "\"kind\": \"guard_denied\""},
      {"array 8 resolution", arr + R"(,[],["a","b"]])", "\"resolvedAt\": \"a\""},
      {"array 7", arr + R"(,{}])", "error: invalid length 7"},
      {"array 6", arr + "]", "error: invalid length 7"},
      {"array 5", R"(["0.1","e","guard_denied",["r"],"t"])", "error: invalid length 5"},
      {"array null sourceRef", arr + R"(,null,null])", "error: invalid type: null"},
      {"array 9", arr + R"(,{},null,1])", "error:"},
      {"subject one value", arr + R"(,[],null])", "\"subject\": {\n    \"ref\": \"r\"\n  }"},
      {"source ref array", arr + R"(,[null,"tc"],null])", "\"sourceRef\": {\n    \"taskCorrelation\": \"tc\"\n  }"},
      {"trailing white space", obj + "}\n  \t\r\n", "\"evidenceId\""},
      {"trailing characters", obj + "} x", "error: trailing characters"},
      {"empty", "", "error: EOF while parsing"},
      {"null record", "null", "error: invalid type: null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = outcome(c.text);
    EXPECT_NE(got.find(c.expect), std::string::npos) << got;
  }
  // The array form and the object form read the same record.
  EXPECT_EQ(*parse_production_evidence_json(arr + R"(,{"localResolutionId":"lr"},null])"),
            *parse_production_evidence_json(R"({"schemaVersion":"0.1","evidenceId":"e","kind":"guard_denied",)"
                                            R"("subject":{"ref":"r"},"observedAt":"t","detail":"d",)"
                                            R"("sourceRef":{"localResolutionId":"lr"}})"));
}

class EvidenceStoreTest : public ::testing::Test {
 protected:
  EvidenceStoreTest() { store_.directory = dir_ / "production" / "evidence"; }
  void put(const std::string& name, const std::string& bytes) {
    fs::create_directories(store_.directory);
    std::ofstream(store_.directory / name, std::ios::binary) << bytes;
  }
  telvo::testing::TempDir dir_;
  JobDocumentStore store_;
};

TEST_F(EvidenceStoreTest, RefusesBeforeWriting) {
  ProductionEvidenceV01 old = made("e-1", "lr");
  old.schema_version = "0.2";
  auto refused = store_one(store_, old);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, K::invalid_input);
  EXPECT_EQ(refused.error().message, "unsupported production evidence version");
  for (const std::string& id : {std::string(), std::string(129, 'a'), std::string("a.b"), std::string("a/b"),
                                std::string("a b")}) {
    auto bad = store_one(store_, made(id, "lr"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "invalid production evidence id");
    EXPECT_EQ(load_production_evidence(store_, id).error().message, "invalid production evidence id");
  }
  EXPECT_FALSE(fs::exists(store_.directory));
  EXPECT_TRUE(store_one(store_, made(std::string(128, 'a'), "lr")).has_value());
}

TEST_F(EvidenceStoreTest, StoresOnceLoadsListsAndFinds) {
  // Nothing stored yet: empty lists, nothing loaded.
  EXPECT_TRUE(list_production_evidence_ids(store_)->empty());
  EXPECT_TRUE(find_evidence_ids_for_local_resolution(store_, "lr")->empty());
  EXPECT_FALSE(load_production_evidence(store_, "e-1")->has_value());

  auto stored = store_one(store_, made("e-2", "lr"));
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(*stored, store_.directory / "e-2.json");
  ASSERT_TRUE(store_one(store_, made("e-1", "lr")).has_value());
  ASSERT_TRUE(store_one(store_, made("e-3", "other")).has_value());
  ASSERT_TRUE(store_one(store_, made("e-4", std::nullopt)).has_value());
  ASSERT_TRUE(store_one(store_, made("e-5", "")).has_value());

  auto twice = store_one(store_, made("e-1", "changed"));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind, K::already_exists);
  EXPECT_EQ(**load_production_evidence(store_, "e-1"), made("e-1", "lr"));
  EXPECT_FALSE(fs::exists(store_.directory / ".e-1.tmp"));

  put("c.tmp", "x");
  put(".d.tmp", "x");
  put(".b.json", "not json");
  EXPECT_EQ(*list_production_evidence_ids(store_), (std::vector<std::string>{"e-1", "e-2", "e-3", "e-4", "e-5"}));
  EXPECT_EQ(*find_evidence_ids_for_local_resolution(store_, "lr"), (std::vector<std::string>{"e-1", "e-2"}));
  EXPECT_EQ(*find_evidence_ids_for_local_resolution(store_, ""), (std::vector<std::string>{"e-5"}));
  EXPECT_TRUE(find_evidence_ids_for_local_resolution(store_, "none")->empty());

  // A document without sourceRef and resolution reads; one without detail fails every find.
  put("f.json", std::string("{") + kHead + "}");
  auto bare = load_production_evidence(store_, "f");
  ASSERT_TRUE(bare.has_value() && bare->has_value());
  EXPECT_FALSE((*bare)->source_ref.local_resolution_id.has_value());
  put("g.json", R"({"schemaVersion":"0.1","evidenceId":"g","kind":"missing_asset","subject":{"ref":"r"},"observedAt":"t"})");
  auto broken = find_evidence_ids_for_local_resolution(store_, "lr");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, K::invalid_data);
  fs::remove(store_.directory / "g.json");

  // A stray ".json" lists as the empty id, and the find then fails on it.
  put(".json", "{}");
  EXPECT_EQ(list_production_evidence_ids(store_)->front(), "");
  auto stray = find_evidence_ids_for_local_resolution(store_, "lr");
  ASSERT_FALSE(stray.has_value());
  EXPECT_EQ(stray.error().message, "invalid production evidence id");
}

TEST_F(EvidenceStoreTest, LeftoverTemporaryBlocksItsId) {
  put(".e-1.tmp", "half");
  auto blocked = store_one(store_, made("e-1", "lr"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, K::already_exists);
  EXPECT_FALSE(fs::exists(store_.directory / "e-1.json"));
}

// A group keeps each record's outcome apart: refused, blocked and already stored ids fail alone,
// the others are stored and read back, and no temporary file stays.
TEST_F(EvidenceStoreTest, GroupStoresEachRecordWithItsOwnOutcome) {
  const std::vector<ProductionEvidenceV01> refused_only = {made("a.b", "lr")};
  auto none = store_production_evidence(store_, refused_only);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].error().message, "invalid production evidence id");
  EXPECT_FALSE(fs::exists(store_.directory));

  ASSERT_TRUE(store_one(store_, made("e-2", "first")).has_value());
  put(".e-3.tmp", "half");
  ProductionEvidenceV01 old = made("e-5", "lr");
  old.schema_version = "0.2";
  const std::vector<ProductionEvidenceV01> group = {made("e-1", "lr"), made("e-2", "lr"), made("e-3", "lr"),
                                                    made("", "lr"), old, made("e-6", "lr")};
  auto outcomes = store_production_evidence(store_, group);
  ASSERT_EQ(outcomes.size(), group.size());
  EXPECT_EQ(*outcomes[0], store_.directory / "e-1.json");
  EXPECT_EQ(outcomes[1].error().kind, K::already_exists);
  EXPECT_EQ(outcomes[2].error().kind, K::already_exists);
  EXPECT_EQ(outcomes[3].error().message, "invalid production evidence id");
  EXPECT_EQ(outcomes[4].error().message, "unsupported production evidence version");
  EXPECT_EQ(*outcomes[5], store_.directory / "e-6.json");

  EXPECT_EQ(**load_production_evidence(store_, "e-1"), group[0]);
  EXPECT_EQ(**load_production_evidence(store_, "e-2"), made("e-2", "first"));
  EXPECT_EQ(*find_evidence_ids_for_local_resolution(store_, "lr"), (std::vector<std::string>{"e-1", "e-6"}));
  for (const std::string name : {".e-1.tmp", ".e-2.tmp", ".e-6.tmp", "e-3.json"}) {
    EXPECT_FALSE(fs::exists(store_.directory / name)) << name;
  }
  EXPECT_TRUE(fs::exists(store_.directory / ".e-3.tmp"));  // another writer's file is left alone
}

}  // namespace production_evidence_test
}  // namespace telvo::orchestrator

// Readers of the host's own request parameters and documents: the catalog enrichment
// parameters, the digest cache read straight from bytes (text-mode positions), and the terms
// capability entries.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "kelm/unity_adapter/kelm_production_adapter.hpp"
#include "provider_host/families/catalog/catalog_enrichment_params.hpp"
#include "provider_host/families/snapshot/capability_entries.hpp"
#include "support/record_reading.hpp"

namespace telvo::provider_host {
namespace wire_readers_test {

using telvo::test::expect_reader_outcomes;
using telvo::test::reader_outcome;


TEST(CatalogEnrichmentParams, TypesOnlyAndUnknownKeysRefused) {
  expect_reader_outcomes<CatalogEnrichmentQueue>({
      {R"({"schemaVersion":"0.1","limit":500})", "ok"},
      {R"({"schemaVersion":"0.1"})", "missing field `limit`"},
      {R"({"schemaVersion":"0.1","limit":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schemaVersion":"0.1","limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":"0.1","limit":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"(["0.1"])", "invalid length 1, expected struct Queue with 2 elements"},
      {"null", "invalid type: null, expected struct Queue"},
  });
  expect_reader_outcomes<CatalogEnrichmentBegin>({
      {R"(["0.1","123"])", "ok"},
      {R"({"schemaVersion":"0.1","productId":123})", "invalid type: integer `123`, expected a string"},
      {R"({"productId":"1","extra":1})", "unknown field `extra`, expected `schemaVersion` or `productId`"},
      {R"(["0.1","1",null])", "invalid length 3, expected fewer elements in array"},
  });
  expect_reader_outcomes<CatalogEnrichmentObserve>({
      {R"({"schemaVersion":"0.1","productId":"1","format":"pdf","sourceUrl":"u","body":"","fetchedAt":"t"})", "ok"},
      {R"({"schemaVersion":"0.1","productId":"1","format":"html","sourceUrl":"u","body":"b"})",
       "missing field `fetchedAt`"},
      {R"({"Body":""})",
       "unknown field `Body`, expected one of `schemaVersion`, `productId`, `format`, `sourceUrl`, `body`, `fetchedAt`"},
      {R"(["0.1","1","html","u","b"])", "invalid length 5, expected struct Observe with 6 elements"},
  });
}

TEST(HashDocumentText, FormsPositionsAndRepeats) {
  const std::vector<telvo::test::ReaderCase> cases = {
      {R"({"version":1,"entries":{}})", "ok"},
      {R"({"entries":{},"version":1})", "ok"},
      {R"({"entries":{},"note":[1,{"a":[]}],"version":1})", "ok"},
      {"[1,{}]\n", "ok"},
      {R"({"version":1,"version":1,"entries":{}})", "duplicate field `version` at line 1 column 22"},
      {"[1,{},2]", "trailing characters at line 1 column 7"},
      {"[1,{},]", "trailing comma at line 1 column 7"},
      {"[1]", "invalid length 1, expected struct HashDocument with 2 elements at line 1 column 3"},
      {R"({"version":256,"entries":{}})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"version":-1,"entries":{}})", "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {R"({"version":1.0,"entries":{}})", "invalid type: floating point `1.0`, expected u8 at line 1 column 14"},
      {R"({"version":"1","entries":{}})", "invalid type: string \"1\", expected u8 at line 1 column 14"},
      {R"({"version":1,"entries":null})", "invalid type: null, expected a map at line 1 column 27"},
      {R"({"version":1,"entries":[]})", "invalid type: sequence, expected a map at line 1 column 23"},
      {R"({"version":1})", "missing field `entries` at line 1 column 13"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"version":1,"entries":{}}x)", "trailing characters at line 1 column 27"},
      {"{\"version\":1,\n\"entries\":{\"k\":{\"stamp\":[1,2,4294967296],\"sha256\":\"s\"}}}",
       "invalid value: integer `4294967296`, expected u32 at line 2 column 39"},
      {R"({"version":1,"entries":{"k":{"stamp":[1,2],"sha256":"s"}}})",
       "invalid length 2, expected struct FileStamp with 3 elements at line 1 column 42"},
      {R"({"version":1,"entries":{"k":{"stamp":[1,2,3],"sha256":5}}})",
       "invalid type: integer `5`, expected a string at line 1 column 55"},
      {R"({"version":1,"entries":{"k":"x"}})", "invalid type: string \"x\", expected struct HashEntry at line 1 column 31"},
  };
  for (const auto& c : cases) {
    auto r = kelm::parse_hash_document(c.input);
    EXPECT_EQ(r ? std::string("ok") : r.error().to_string(), c.expected) << c.input;
  }
  auto repeated = kelm::parse_hash_document(
      R"({"version":1,"entries":{"k":{"stamp":[1,2,3],"sha256":"a"},"k":{"stamp":[4,5,1000000000],"sha256":"b"}}})");
  ASSERT_TRUE(repeated.has_value());
  ASSERT_EQ(repeated->entries.size(), 1u);
  EXPECT_EQ(repeated->entries.at("k"), (kelm::HashEntry{{4, 5, 1000000000}, "b"}));
}

TEST(CapabilityEntries, TermsMethodsInOrderWithOneAvailability) {
  EXPECT_EQ(json::to_compact_string(json::Value(build_terms_capability_entries(false))),
            R"([{"operationId":"terms.getProduct","availability":"unavailable"},)"
            R"({"operationId":"terms.checkUse","availability":"unavailable"},)"
            R"({"operationId":"terms.refreshProduct","availability":"unavailable"},)"
            R"({"operationId":"terms.refreshLibrary","availability":"unavailable"}])");
  for (const json::Value& entry : build_terms_capability_entries(true)) {
    EXPECT_EQ(entry.as_object().size(), 2u);
    EXPECT_EQ(entry.as_object().at_index(1).value, json::Value("available"));
  }
}

}  // namespace wire_readers_test
}  // namespace telvo::provider_host

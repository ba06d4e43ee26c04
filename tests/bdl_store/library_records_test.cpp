// The library command payloads: their validity rules at the boundaries, the byte-exact JSON
// text that serves as fingerprint and stored result, and the strict readers of stored results.
#include "bdl_store/booth_product_key.hpp"
#include "bdl_store/library_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvo::bdl_store {
namespace {

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(LibraryRecordRules, IdentifiersAndReferences) {
  struct Case {
    std::string text;
    bool identifier;
    bool product;
    bool thumbnail;
  };
  const std::string hex64 = repeat("0123456789abcdef", 4);
  const std::vector<Case> cases = {
      {"", false, false, false},
      {std::string(128, 'a'), true, false, false},
      {std::string(129, 'a'), false, false, false},
      {"Az09-.:_", true, false, false},
      {"a b", false, false, false},
      {"a/b", false, false, false},
      {"\xc3\xa9", false, false, false},
      {"booth:1", true, true, false},
      // A product key is bdl_store::is_booth_product_key's: no leading zero, at most 20 digits.
      {"booth:1234567890", true, true, false},
      {"booth:0123456789", true, false, false},
      {"booth:" + std::string(21, '1'), true, false, false},
      {"booth:", true, false, false},
      {"booth:12a", true, false, false},
      {"Booth:1", true, false, false},
      {"booth:-1", true, false, false},
      {"telvo-img://local/" + hex64, false, false, true},
      {"telvo-img://local/" + hex64.substr(1), false, false, false},
      {"telvo-img://local/" + hex64 + "0", false, false, false},
      {"telvo-img://local/" + hex64.substr(1) + "A", false, false, false},
      {"telvo-img://LOCAL/" + hex64, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_library_identifier(c.text), c.identifier);
    EXPECT_EQ(is_booth_product_key(c.text), c.product);
    EXPECT_EQ(is_thumbnail_reference(c.text), c.thumbnail);
  }
}

TEST(LibraryRecordRules, DisplayNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  const std::string kana = "\xe3\x81\x82";  // one scalar value, three bytes
  const std::vector<Case> cases = {
      {"a", true},
      {"  a  ", true},
      {std::string(500, 'a'), true},
      {std::string(501, 'a'), false},
      {repeat(kana, 500), true},
      {repeat(kana, 501), false},
      {" " + std::string(498, 'a') + " ", true},
      {"", false},
      {" \t ", false},                  // a tab is a control character anyway
      {"   ", false},                   // spaces only
      {"\xe3\x80\x80\xe3\x80\x80", false},  // ideographic spaces only
      {"\xc2\xa0", false},              // no-break space only
      {"a\x1f", false},
      {"a\x7f", false},
      {"a\xc2\x80", false},   // U+0080
      {"a\xc2\x9f", false},   // U+009F
      {"a\xc2\xa0", true},    // U+00A0 is white space but not a control character
      {"a\xff", false},       // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_display_name(c.name), c.valid);
  }
}

LibraryCardTarget product(const std::string& id) { return {"product", id}; }
LibraryCardTarget entry(const std::string& id) { return {"entry", id}; }

std::vector<LibraryCardTarget> products(std::size_t n) {
  std::vector<LibraryCardTarget> targets;
  for (std::size_t i = 0; i < n; ++i) targets.push_back(product("booth:" + std::to_string(i + 1)));
  return targets;
}

TEST(LibraryRecordRules, CardRemovalPayloads) {
  struct Case {
    std::string name;
    RemoveLibraryCards payload;
    std::string command_id;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"one product", {"0.2", {product("booth:1")}}, "cmd-1", true},
      {"200 targets", {"0.2", products(200)}, "cmd-1", true},
      {"no target", {"0.2", {}}, "cmd-1", false},
      {"201 targets", {"0.2", products(201)}, "cmd-1", false},
      {"other version", {"0.1", {product("booth:1")}}, "cmd-1", false},
      {"same target twice", {"0.2", {entry("e1"), entry("e1")}}, "cmd-1", false},
      {"same id, two kinds", {"0.2", {entry("booth:1"), product("booth:1")}}, "cmd-1", true},
      {"entry of any identifier", {"0.2", {entry("whi-1")}}, "cmd-1", true},
      {"product not a reference", {"0.2", {product("whi-1")}}, "cmd-1", false},
      {"entry not an identifier", {"0.2", {entry("a b")}}, "cmd-1", false},
      {"unknown kind", {"0.2", {{"Product", "booth:1"}}}, "cmd-1", false},
      {"command id with a space", {"0.2", {product("booth:1")}}, "cmd 1", false},
      {"command id of 129 bytes", {"0.2", {product("booth:1")}}, std::string(129, 'c'), false},
      {"command id of 128 bytes", {"0.2", {product("booth:1")}}, std::string(128, 'c'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_remove_library_cards(c.payload, c.command_id);
    EXPECT_EQ(checked.has_value(), c.valid);
    if (!checked) {
      EXPECT_EQ(checked.error(), BdlError::invalid_event("invalid_params"));
    }
  }
}

TEST(LibraryRecordRules, LocalEntryRemovalPayloads) {
  std::vector<std::string> many;
  for (int i = 0; i < 201; ++i) many.push_back("e" + std::to_string(i));
  const std::vector<std::string> two_hundred(many.begin(), many.begin() + 200);
  struct Case {
    std::string name;
    RemoveLocalEntries payload;
    std::string command_id;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"one entry", {"0.1", {"e1"}}, "cmd-1", true},
      {"200 entries", {"0.1", two_hundred}, "cmd-1", true},
      {"201 entries", {"0.1", many}, "cmd-1", false},
      {"no entry", {"0.1", {}}, "cmd-1", false},
      {"repeated id", {"0.1", {"e1", "e2", "e1"}}, "cmd-1", false},
      {"bad id", {"0.1", {"e/1"}}, "cmd-1", false},
      {"other version", {"0.2", {"e1"}}, "cmd-1", false},
      {"empty command id", {"0.1", {"e1"}}, "", false},
      // Only non-empty: unlike the card removal.
      {"command id with a space", {"0.1", {"e1"}}, "cmd 1", true},
      {"command id of 129 bytes", {"0.1", {"e1"}}, std::string(129, 'c'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_remove_local_entries(c.payload, c.command_id).has_value(), c.valid);
  }
}

TEST(LibraryRecordRules, MetadataUpdatePayloads) {
  const LibraryEntryMetadataUpdate base{"0.1", "e1", 0, "Name", "booth:1",
                                        "telvo-img://local/" + std::string(64, 'a')};
  struct Case {
    std::string name;
    void (*change)(LibraryEntryMetadataUpdate&);
    std::string command_id;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, "c", true},
      {"no product, no thumbnail",
       [](auto& u) {
         u.product_id.reset();
         u.thumbnail_ref.reset();
       },
       "c", true},
      {"largest expected revision", [](auto& u) { u.expected_revision = 9007199254740990; }, "c",
       true},
      {"expected revision 2^53-1", [](auto& u) { u.expected_revision = 9007199254740991; }, "c",
       false},
      {"bad product", [](auto& u) { u.product_id = "booth:"; }, "c", false},
      {"empty product", [](auto& u) { u.product_id = ""; }, "c", false},
      {"upper-case thumbnail",
       [](auto& u) { u.thumbnail_ref = "telvo-img://local/" + std::string(64, 'A'); }, "c", false},
      {"blank name", [](auto& u) { u.display_name = "  "; }, "c", false},
      {"bad entry id", [](auto& u) { u.entry_id = ""; }, "c", false},
      {"other version", [](auto& u) { u.schema_version = "0.2"; }, "c", false},
      {"empty command id", [](auto&) {}, "", false},
      {"command id with a space", [](auto&) {}, "c 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryEntryMetadataUpdate update = base;
    c.change(update);
    EXPECT_EQ(check_library_entry_metadata_update(update, c.command_id).has_value(), c.valid);
  }
}

TEST(LibraryRecordText, WritesTheFingerprintForm) {
  EXPECT_EQ(*serialize_remove_library_cards({"0.2", {product("booth:1"), entry("whi-\"1")}}),
            R"({"schemaVersion":"0.2","targets":[{"kind":"product","id":"booth:1"},)"
            R"({"kind":"entry","id":"whi-\"1"}]})");
  const std::string entries = R"({"schemaVersion":"0.1","entryIds":["b","a"]})";
  EXPECT_EQ(*serialize_removed_local_entries(RemoveLocalEntries{"0.1", {"b", "a"}}), entries);
  EXPECT_EQ(*serialize_removed_local_entries(RemovedLocalEntries{"0.1", {"b", "a"}}), entries);
  EXPECT_EQ(*serialize_library_entry_metadata({"0.1", "e1", 3, "\xe7\xb4\xa0\xe6\x9d\x90",
                                               std::nullopt, std::nullopt}),
            "{\"schemaVersion\":\"0.1\",\"entryId\":\"e1\",\"revision\":3,"
            "\"displayName\":\"\xe7\xb4\xa0\xe6\x9d\x90\",\"productId\":null,"
            "\"thumbnailRef\":null}");
  EXPECT_EQ(*serialize_library_entry_metadata_update(
                {"0.1", "e1", 9007199254740990, " a ", "booth:7", std::nullopt}),
            R"({"schemaVersion":"0.1","entryId":"e1","expectedRevision":9007199254740990,)"
            R"("displayName":" a ","productId":"booth:7","thumbnailRef":null})");
}

TEST(LibraryRecordText, ReadsStoredResultsStrictly) {
  struct Case {
    std::string kind;  // "cards", "entries" or "metadata"
    std::string text;
    std::string result;  // the record written back, or the error's display text
  };
  const std::string kJson = "BDL store JSON failed: ";
  const std::vector<Case> cases = {
      {"cards", R"({"schemaVersion":"0.2","targets":[["entry","x"]]})",
       R"({"schemaVersion":"0.2","targets":[{"kind":"entry","id":"x"}]})"},
      {"cards", R"(["0.2",[]])", R"({"schemaVersion":"0.2","targets":[]})"},
      {"cards", R"({"schemaVersion":"0.2","targets":[],"x":1})",
       kJson + "unknown field `x`, expected `schemaVersion` or `targets` at line 1 column 39"},
      {"cards", R"({"schemaVersion":"0.2","targets":[{"kind":"entry","id":"x","y":0}]})",
       kJson + "unknown field `y`, expected `kind` or `id` at line 1 column 62"},
      {"cards", R"({"schemaVersion":"0.2"})",
       kJson + "missing field `targets` at line 1 column 23"},
      {"cards", R"(["0.2"])",
       kJson + "invalid length 1, expected struct RemoveLibraryCards with 2 elements at line 1 "
               "column 7"},
      {"entries", R"({"entryIds":["a"],"extra":{"deep":[1]},"schemaVersion":"0.1"})",
       R"({"schemaVersion":"0.1","entryIds":["a"]})"},
      {"entries", R"({"schemaVersion":"0.1"})",
       kJson + "missing field `entryIds` at line 1 column 23"},
      {"metadata",
       R"({"schemaVersion":"0.1","entryId":"e","revision":2,"displayName":"n","extra":true})",
       R"({"schemaVersion":"0.1","entryId":"e","revision":2,"displayName":"n",)"
       R"("productId":null,"thumbnailRef":null})"},
      {"metadata",
       R"({"schemaVersion":"0.1","entryId":"e","revision":0,"displayName":"n",)"
       R"("productId":null,"thumbnailRef":"t"})",
       R"({"schemaVersion":"0.1","entryId":"e","revision":0,"displayName":"n",)"
       R"("productId":null,"thumbnailRef":"t"})"},
      {"metadata", R"({"schemaVersion":"0.1","entryId":"e","revision":-1,"displayName":"n"})",
       kJson + "invalid value: integer `-1`, expected u64 at line 1 column 50"},
      {"metadata", R"({"schemaVersion":"0.1","entryId":"e","revision":1.0,"displayName":"n"})",
       kJson + "invalid type: floating point `1.0`, expected u64 at line 1 column 51"},
      {"metadata", R"(["0.1","e",1,"n",null])",
       kJson + "invalid length 5, expected struct LibraryEntryMetadata with 6 elements at line 1 "
               "column 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string written;
    auto show = [&](const auto& read, auto write) {
      written = read ? *write(*read) : read.error().to_string();
    };
    if (c.kind == "cards") {
      show(parse_remove_library_cards(c.text),
           [](const auto& r) { return serialize_remove_library_cards(r); });
    } else if (c.kind == "entries") {
      show(parse_removed_local_entries(c.text),
           [](const auto& r) { return serialize_removed_local_entries(r); });
    } else {
      show(parse_library_entry_metadata(c.text),
           [](const auto& r) { return serialize_library_entry_metadata(r); });
    }
    EXPECT_EQ(written, c.result);
  }
}

}  // namespace
}  // namespace telvo::bdl_store

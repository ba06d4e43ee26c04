#include "acquisition/terms/vn3_documents.hpp"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/terms/vn3_document_texts.hpp"
#include "support/record_reading.hpp"

namespace telvo::acquisition {
namespace {

using ::telvo::test::ReaderCase;

std::string vocabulary_outcome(std::string_view text) {
  auto r = parse_vn3_vocabulary_json(text);
  return r ? std::string("ok") : r.error().to_string();
}

std::string presets_outcome(std::string_view text) {
  auto r = parse_use_presets_json(text);
  return r ? std::string("ok") : r.error().to_string();
}

bool free_of_white_space(const std::string& text) {
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, c);
    if (c < 0 || u_isUWhiteSpace(c)) return false;
  }
  return true;
}

bool unchanged_by_nfkc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::string out;
  nfkc->normalize(icu::UnicodeString::fromUTF8(text), status).toUTF8String(out);
  return U_SUCCESS(status) && out == text;
}

std::vector<std::string> letters(char first, char last) {
  std::vector<std::string> out;
  for (char c = first; c <= last; ++c) out.emplace_back(1, c);
  return out;
}

template <typename Map>
std::vector<std::string> keys_of(const Map& map) {
  std::vector<std::string> out;
  for (const auto& entry : map) out.push_back(entry.first);
  return out;
}

TEST(BuiltinVn3Vocabulary, HoldsTheVocabularyContent) {
  auto held = builtin_vn3_vocabulary();
  ASSERT_TRUE(held) << held.error();
  const Vn3Vocabulary& v = **held;

  EXPECT_EQ(v.versions, (std::vector<VersionPair>{{"1.10", "1.10"}, {"1.11", "1.10"}}));
  EXPECT_EQ(keys_of(v.keys), letters('A', 'X'));
  EXPECT_EQ(v.keys.at("A"), "vn3.A.personal_use");
  EXPECT_EQ(v.keys.at("S"), "vn3.S.mesh_weight_derivative");
  EXPECT_EQ(v.keys.at("X"), "vn3.X.special_note");
  for (const auto& [letter, key] : v.keys) EXPECT_TRUE(key.starts_with("vn3." + letter + ".")) << key;

  const std::vector<std::string> languages = {"en", "ja"};
  EXPECT_EQ(keys_of(v.headings), languages);
  EXPECT_EQ(keys_of(v.groups), languages);
  EXPECT_EQ(keys_of(v.summary_labels), languages);
  std::vector<std::string> texts;
  for (const std::string& language : languages) {
    EXPECT_EQ(keys_of(v.headings.at(language)), letters('A', 'W')) << language;
    EXPECT_EQ(v.groups.at(language).size(), 9u) << language;
    EXPECT_EQ(v.summary_labels.at(language).size(), 23u) << language;
    for (const auto& [letter, heading] : v.headings.at(language)) texts.push_back(heading);
    texts.insert(texts.end(), v.groups.at(language).begin(), v.groups.at(language).end());
    texts.insert(texts.end(), v.summary_labels.at(language).begin(), v.summary_labels.at(language).end());
  }
  EXPECT_EQ(v.headings.at("en").at("D"), "Uploadtoonlinegamingplatformsforpersonaluse.");
  EXPECT_EQ(v.headings.at("ja").at("Q"), "有体物(グッズ)への利用");
  // Items whose document headings are not known carry their summary label.
  EXPECT_EQ(v.headings.at("en").at("C"), v.summary_labels.at("en")[2]);
  EXPECT_EQ(v.headings.at("ja").at("U"), v.summary_labels.at("ja")[20]);
  EXPECT_EQ(v.groups.at("en")[5], "6.Useonmediaand/orinotherproducts");
  EXPECT_EQ(v.groups.at("ja")[8], "9.特記事項");
  EXPECT_EQ(v.summary_labels.at("en")[20], "CreationofderivativeworksbasedontheDigitalContent(“derivativeworks”)");

  ASSERT_EQ(v.values.size(), 27u);
  std::set<std::string> conditions;
  std::set<std::string> value_texts;
  for (const Vn3Choice& choice : v.values) {
    texts.push_back(choice.text);
    value_texts.insert(choice.value);
    if (choice.condition) conditions.insert(*choice.condition);
  }
  EXPECT_EQ(value_texts, (std::set<std::string>{"permitted", "prohibited", "contact_licensor"}));
  EXPECT_EQ(conditions, (std::set<std::string>{"credit_preferred", "content_rating_required",
                                               "between_users_only", "modified_distinguishable",
                                               "limited_publication_only", "commercial_and_non_profit",
                                               "private_use_only", "private_use_exception",
                                               "non_profit_only"}));
  EXPECT_EQ(v.values[0], (Vn3Choice{"Notnecessary,butpreferred", "permitted", "credit_preferred"}));
  EXPECT_EQ(v.values[8], (Vn3Choice{"PleasecontacttheLicensor(s)", "contact_licensor", std::nullopt}));
  EXPECT_EQ(v.values[26], (Vn3Choice{"私的かつ本人のみによる利用に限り許可します", "permitted", "private_use_only"}));

  for (const std::string& text : texts) {
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(free_of_white_space(text)) << text;
    EXPECT_TRUE(unchanged_by_nfkc(text)) << text;
  }
}

TEST(BuiltinUsePresets, HoldsTheSevenPresets) {
  auto held = builtin_use_presets();
  ASSERT_TRUE(held) << held.error();
  using L = std::vector<std::string>;
  const std::vector<UsePreset> expected = {
      {"vrchat_personal", {"C", "J"}, {}, false, {}},
      {"vtuber_individual", {"A", "C", "O"}, {}, true, {"A"}},
      {"vtuber_corporate", {"B", "O"}, {}, true, {}},
      {"game_development", {"R"}, L{"N"}, true, {}},
      {"outfit_for_sale", {"S", "T"}, {}, true, {}},
      {"merchandise_publication", {"P", "Q"}, {}, true, {}},
      {"adult_content", {"F"}, {}, false, {}},
  };
  EXPECT_EQ((*held)->presets, expected);
  EXPECT_EQ(list_use_preset_ids(),
            (std::vector<std::string_view>{"vrchat_personal", "vtuber_individual", "vtuber_corporate",
                                           "game_development", "outfit_for_sale",
                                           "merchandise_publication", "adult_content"}));
  EXPECT_TRUE(is_known_preset_id("game_development"));
  EXPECT_FALSE(is_known_preset_id("Game_development"));
  EXPECT_FALSE(is_known_preset_id("game_development "));
  EXPECT_FALSE(is_known_preset_id(""));
  ASSERT_NE(find_use_preset("adult_content"), nullptr);
  EXPECT_EQ(find_use_preset("adult_content")->items, L{"F"});
}

TEST(BuiltinDocuments, AreReadOnceAndShared) {
  std::vector<const Vn3Vocabulary*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = builtin_vn3_vocabulary().value(); });
  }
  for (std::thread& t : threads) t.join();
  for (const Vn3Vocabulary* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(builtin_use_presets().value(), builtin_use_presets().value());
  EXPECT_TRUE(builtin_vn3_vocabulary_text().ends_with("]\n}\n"));
}

TEST(Vn3DocumentHolders, ABrokenTextIsTheInternalErrorWithNoRecord) {
  auto v = load_vn3_vocabulary(R"({"versions":[]})");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "versioned VN3 vocabulary: missing field `keys` at line 1 column 15");
  auto p = load_use_presets("{\"presets\":[]} x");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "versioned presets: trailing characters at line 1 column 16");
}

// The built-in vocabulary as a value, to derive variants of it.
json::Value vocabulary_value() { return ::telvo::test::parse(builtin_vn3_vocabulary_text()); }
std::string text_of(const json::Value& v) { return json::to_compact_string(v); }

TEST(Vn3VocabularyRead, SkipsUnknownKeysAndNamesTheFirstMissingField) {
  const Vn3Vocabulary builtin = *builtin_vn3_vocabulary().value();
  json::Value v = vocabulary_value();
  v.as_object().remove("parserVersion");
  v.as_object().insert("future", ::telvo::test::parse(R"({"deep":[[[]]]})"));
  auto read = parse_vn3_vocabulary_json(text_of(v));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, builtin);

  json::Value no_values = vocabulary_value();
  no_values.as_object().remove("values");
  EXPECT_EQ(vocabulary_outcome(text_of(no_values)).substr(0, 23), "missing field `values` ");
  no_values.as_object().remove("keys");
  EXPECT_EQ(vocabulary_outcome(text_of(no_values)).substr(0, 21), "missing field `keys` ");

  // The array form: the six fields in position order.
  const json::Value whole = vocabulary_value();
  const json::Object& o = whole.as_object();
  json::Array fields;
  for (const char* key : {"versions", "keys", "headings", "groups", "summaryLabels", "values"}) {
    fields.push_back(*o.find(key));
  }
  auto from_array = parse_vn3_vocabulary_json(text_of(json::Value(fields)));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, builtin);
  fields.pop_back();
  EXPECT_EQ(vocabulary_outcome(text_of(json::Value(fields))).substr(0, 60),
            "invalid length 5, expected struct Vocabulary with 6 elements");
}

TEST(Vn3VocabularyRead, MapsKeepTheLaterOfARepeatedKey) {
  const std::string text =
      R"({"versions":[["1.10","1.10"]],"keys":{"A":"first","A":"second"},)"
      R"("headings":{"en":{"A":"x","B":"y"},"en":{"C":"z"}},"groups":{"en":[]},"summaryLabels":{},"values":[]})";
  auto v = parse_vn3_vocabulary_json(text);
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->keys.at("A"), "second");
  ASSERT_EQ(v->headings.at("en").size(), 1u);
  EXPECT_EQ(v->headings.at("en").at("C"), "z");
}

TEST(Vn3VocabularyRead, VersionPairsAreArraysOfTwoStrings) {
  auto with_versions = [](std::string_view versions) {
    return std::string(R"({"versions":)") + std::string(versions) +
           R"(,"keys":{},"headings":{},"groups":{},"summaryLabels":{},"values":[]})";
  };
  const std::vector<ReaderCase> cases = {
      {"[]", "ok"},
      {R"([["1.10"]])", "invalid length 1, expected an array of length 2 at line 1 column 21"},
      {R"([["1.10","1.10","x"]])", "trailing characters at line 1 column 29"},
      {R"(["1.10"])", "invalid type: string \"1.10\", expected an array of length 2 at line 1 column 19"},
      {R"([[1,"x"]])", "invalid type: integer `1`, expected a string at line 1 column 15"},
      {"null", "invalid type: null, expected a sequence at line 1 column 16"},
  };
  for (const ReaderCase& c : cases) {
    EXPECT_EQ(vocabulary_outcome(with_versions(c.input)), c.expected) << c.input;
  }
  auto pair = json::from_value<VersionPair>(::telvo::test::parse(R"(["a","b","c"])"));
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().message, "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(::telvo::test::compact(VersionPair{"1.11", "1.10"}), R"(["1.11","1.10"])");
}

TEST(Vn3ChoiceRead, ConditionIsOptionalInObjectsOnly) {
  const std::vector<ReaderCase> cases = {
      {R"({"text":"Permitted","value":"permitted"})", "ok"},
      {R"({"text":"Permitted","value":"permitted","condition":null,"note":[1]})", "ok"},
      {R"({"text":"Permitted","value":"permitted","condition":3})",
       "invalid type: integer `3`, expected a string at line 1 column 53"},
      {R"(["Permitted","permitted"])", "invalid length 2, expected struct Choice with 3 elements at line 1 column 25"},
      {R"(["Permitted","permitted",null])", "ok"},
  };
  for (const ReaderCase& c : cases) EXPECT_EQ(::telvo::test::text_outcome<Vn3Choice>(c.input), c.expected) << c.input;
}

TEST(UsePresetsRead, FollowThePresetTable) {
  const std::vector<ReaderCase> presets = {
      {R"({"id":"p","items":["A"],"commercial":false,"explicitCommercial":[]})", "ok"},
      {R"({"id":"p","items":["A"],"commercial":false,"explicitCommercial":[],"advisoryItems":null})",
       "invalid type: null, expected a sequence at line 1 column 87"},
      {R"({"id":"p","items":["A"],"commercial":"true","explicitCommercial":[]})",
       "invalid type: string \"true\", expected a boolean at line 1 column 43"},
      {R"(["p",["A"],[],true,["A"]])", "ok"},
      {R"(["p",["A"]])", "invalid length 3, expected struct Preset with 5 elements at line 1 column 11"},
      {R"(["p",["A"],[],true,[],1])", "trailing characters at line 1 column 23"},
  };
  for (const ReaderCase& c : presets) EXPECT_EQ(::telvo::test::text_outcome<UsePreset>(c.input), c.expected) << c.input;

  const std::vector<ReaderCase> documents = {
      {R"({"presets":[]})", "ok"},
      {R"({"presets":[],"presets":[]})", "duplicate field `presets` at line 1 column 23"},
      {R"([[]])", "ok"},
      {R"([])", "invalid length 0, expected struct Presets with 1 element at line 1 column 2"},
      {"{\"presets\":[]}\n \t\r\n", "ok"},
  };
  for (const ReaderCase& c : documents) EXPECT_EQ(presets_outcome(c.input), c.expected) << c.input;

  json::Value builtin = ::telvo::test::parse(builtin_use_presets_text());
  builtin.as_object().remove("version");
  auto read = parse_use_presets_json(text_of(builtin));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *builtin_use_presets().value());
}

}  // namespace
}  // namespace telvo::acquisition

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "kelm/known_packages/known_package_rules.hpp"
#include "kelm/unity_adapter/kelm_production_adapter.hpp"
#include "support/not_utf8_path.hpp"

namespace telvo::kelm {
namespace kelm_production_adapter_test {

json::Value parse(const std::string& text) {
  auto v = json::parse_json_value_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string review(const std::string& state = R"("checked")", const std::string& platform = R"("")",
                   const std::string& overall = R"("")", const std::string& detail = R"("")",
                   const std::string& issues = "[]", const std::string& stats = "[]", const std::string& extra = "") {
  return R"({"state":)" + state + R"(,"platform":)" + platform + R"(,"overall":)" + overall + R"(,"detail":)" + detail +
         R"(,"issues":)" + issues + R"(,"stats":)" + stats + extra + "}";
}

TEST(SdkReview, AcceptanceTable) {
  const std::string issue = R"({"level":"warning","text":"Too many","canFix":true})";
  const std::string stat = R"({"category":"Polys","rating":"Poor","text":""})";
  const std::string text600 = "\"" + repeat("\xe3\x81\x82", 600) + "\"";
  const std::string text601 = "\"" + repeat("a", 601) + "\"";
  struct Case {
    std::string value;
    bool accepted;
  };
  const Case cases[] = {
      {review(), true},
      {review(R"("partial")", R"("pc")", R"("None")", text600, "[" + issue + "]", "[" + stat + "]"), true},
      {review(R"("Checked")"), false},
      {review(R"("checked")", R"("ios")"), false},
      {review(R"("checked")", R"("")", R"("Bad")"), false},
      {review(R"("checked")", R"("")", R"("")", text601), false},
      {review(R"("checked")", R"("")", R"("")", R"("a\u0000b")"), false},
      {review(R"("checked")", R"("")", R"("")", R"("")", "[]", "[]", R"(,"seventh":1)"), false},
      {R"({"state":"checked","platform":"","overall":"","detail":"","issues":[]})", false},
      {review(R"("checked")", R"("")", R"("")", R"("")", "[" + repeat(issue + ",", 63) + issue + "]"), true},
      {review(R"("checked")", R"("")", R"("")", R"("")", "[" + repeat(issue + ",", 64) + issue + "]"), false},
      {review(R"("checked")", R"("")", R"("")", R"("")", R"([{"level":"info","text":"","canFix":false}])"), false},
      {review(R"("checked")", R"("")", R"("")", R"("")", R"([{"level":"info","text":"x","canFix":0}])"), false},
      {review(R"("checked")", R"("")", R"("")", R"("")", "[]", R"([{"category":"c","rating":"None","text":""}])"), false},
      {review(R"("checked")", R"("")", R"("")", R"("")", "[]", R"([{"category":"","rating":"Good","text":""}])"), false},
      {"null", false},
      {"[]", false},
  };
  for (const Case& c : cases) {
    json::Value v = parse(c.value);
    auto kept = validate_sdk_review(&v);
    EXPECT_EQ(kept.has_value(), c.accepted) << c.value.substr(0, 200);
    if (kept) {
      EXPECT_EQ(*kept, v);
    }
  }
  EXPECT_FALSE(validate_sdk_review(nullptr).has_value());
}

TEST(EditorReceipts, ErrorListAndCloseCheck) {
  std::string forty = "[";
  for (int i = 0; i < 40; ++i) forty += (i ? ",\"e" : "\"e") + std::to_string(i) + "\"";
  forty += "]";
  EXPECT_EQ(collect_editor_errors(parse(R"({"errors":)" + forty + "}")).size(), 32u);
  EXPECT_EQ(collect_editor_errors(parse(R"({"errors":[1,"a",null,"b"]})")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(collect_editor_errors(parse(R"({"errors":"a"})")).empty());
  EXPECT_TRUE(collect_editor_errors(parse("{}")).empty());

  orchestrator::EditorCloseResult ok{"0.1", "r", "c", "saved", true, true, true, "", ""};
  EXPECT_TRUE(close_receipt_accepted(&ok));
  EXPECT_FALSE(close_receipt_accepted(nullptr));
  auto with_reason = ok;
  with_reason.reason = "dirty";
  EXPECT_FALSE(close_receipt_accepted(&with_reason));
  auto still_open = ok;
  still_open.editor_closed = false;
  EXPECT_FALSE(close_receipt_accepted(&still_open));
}

std::string hex_key(int i) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", i);
  return buf;
}

TEST(HashCache, EvictionAndTextForm) {
  HashCache cache;
  EXPECT_EQ(*hash_document_text(cache), R"({"version":1,"entries":{}})");
  for (int i = 0; i < 8195; ++i) cache[hex_key(i)] = HashEntry{FileStamp{1, 2, 3}, hex_key(i)};
  evict_hash_entries(cache);
  ASSERT_EQ(cache.size(), 8192u);
  EXPECT_EQ(cache.begin()->first, hex_key(3));
  HashCache one{{hex_key(1), HashEntry{FileStamp{10, 20, 30}, hex_key(2)}}};
  const std::string text = *hash_document_text(one);
  EXPECT_EQ(text, R"({"version":1,"entries":{")" + hex_key(1) +
                      R"(":{"stamp":{"size":10,"modifiedSecs":20,"modifiedNanos":30},"sha256":")" + hex_key(2) + R"("}}})");
  EXPECT_EQ(read_hash_cache(text), one);
}

TEST(HashCache, ReadingFilter) {
  auto doc = [](int version, const std::string& entries) {
    return R"({"version":)" + std::to_string(version) + R"(,"entries":{)" + entries + "}}";
  };
  auto entry = [](const std::string& key, const std::string& sha, std::uint64_t nanos) {
    return "\"" + key + R"(":{"stamp":{"size":1,"modifiedSecs":2,"modifiedNanos":)" + std::to_string(nanos) +
           R"(},"sha256":")" + sha + "\"}";
  };
  std::string upper = hex_key(7);
  upper[63] = 'F';
  const std::string good = entry(hex_key(1), hex_key(1), 5);
  EXPECT_EQ(read_hash_cache(doc(1, good)).size(), 1u);
  EXPECT_TRUE(read_hash_cache(doc(2, good)).empty());
  EXPECT_TRUE(read_hash_cache("not json").empty());
  EXPECT_EQ(read_hash_cache(doc(1, good + "," + entry(hex_key(2), upper, 5))).size(), 1u);
  EXPECT_EQ(read_hash_cache(doc(1, good + "," + entry("short", hex_key(2), 5))).size(), 1u);
  EXPECT_EQ(read_hash_cache(doc(1, good + "," + entry(hex_key(3), hex_key(3), 1000000000))).size(), 1u);
  std::string many;
  for (int i = 0; i < 8193; ++i) many += (i ? "," : "") + entry(hex_key(i), hex_key(i), 0);
  EXPECT_TRUE(read_hash_cache(doc(1, many)).empty());
}

TEST(AdapterLists, Builders) {
  EXPECT_EQ(preview_names({"a/b/c/d", "a/b/", "a/b", "x/y/c"}), (std::set<std::string>{"", "c"}));
}

TEST(AdapterPaths, PathText) {
  auto ok = path_text("/w/Hat.unitypackage");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(json::to_compact_string(*ok), R"("/w/Hat.unitypackage")");
  auto bad = path_text(testing::path_not_utf8("/w/"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
}

TEST(KnownPackageRules, VersionComponentsAndOrder) {
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(version_components("1.x.3"), (V{1, 0, 3}));
  EXPECT_EQ(version_components("+2..-1"), (V{2, 0, 0}));
  EXPECT_EQ(version_components("99999999999999999999"), (V{0}));
  EXPECT_LT(version_components("1.9.9"), version_components("1.10.0"));
  EXPECT_LT(version_components("1.2"), version_components("1.2.0"));
}

TEST(KnownPackageRules, LatestStableOfSeries) {
  const json::Value versions = parse(R"({"1.2.0":{},"1.2.10":{},"1.2.9":{},"1.2.11-beta":{},"1.3.0":{},"1.2.010":{}})");
  EXPECT_EQ(latest_stable_version(versions, "1.2"), "1.2.010");
  EXPECT_EQ(latest_stable_version(parse(R"({"2.0.0-a":{},"2.0.1-b":{}})"), "2.0"), std::nullopt);
  EXPECT_EQ(latest_stable_version(parse(R"({"3":{}})"), "3"), std::nullopt);
}

TEST(KnownPackageRules, LegacyNamesAndPaths) {
  const json::Value versions = parse(R"({"1.0.0":{"legacyFolders":["Assets/B","Assets/A"],"legacyFiles":{"f2":1,"f1":2}},)"
                                     R"("1.1.0":{"legacyFolders":{"Assets/A":"x"},"legacyFiles":"nope"},"1.2.0":{"legacyFolders":5}})");
  LegacyNames names = collect_legacy_names(versions);
  EXPECT_EQ(names.folders, (std::vector<std::string>{"Assets/A", "Assets/B"}));
  EXPECT_EQ(names.files, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(normalize_legacy_paths({"Assets\\Foo\\Bar\\", "//", "Assets/Foo/Bar"}, {"unused"}),
            (std::vector<std::string>{"assets/foo/bar", "assets/foo/bar"}));
  EXPECT_EQ(normalize_legacy_paths({}, {"Assets/X/"}), (std::vector<std::string>{"assets/x"}));
  // Letters outside ASCII keep their case.
  EXPECT_EQ(normalize_legacy_paths({"Assets\\LilToon/", "///", "Assets/\xc3\x84/X"}, {}),
            (std::vector<std::string>{"assets/liltoon", "assets/\xc3\x84/x"}));
}

TEST(KnownPackageRules, SeriesReleasesAndGuides) {
  const std::vector<GuideSeries> series = {{"1.0", {"g1", "g2"}}, {"1.1", {"g2", "g3"}}};
  EXPECT_EQ(series_labels_of(GuidSet{"g1", "g2", "g9"}, series), (GuidSet{"1.0", "1.1"}));
  EXPECT_EQ(series_labels_of(GuidPaths{{"g2", "p"}}, series), (GuidSet{"1.1"}));
  EXPECT_EQ(guids_missing_from(GuidSet{"g1", "g2"}, GuidPaths{{"g2", "p"}}), (GuidSet{"g1"}));
  EXPECT_FALSE(labels_outside({}, {"1.0"}));
  EXPECT_TRUE(labels_outside({"1.0", "2.0"}, {"1.0"}));

  const std::vector<GuideRelease> releases = {{"1.0.0", {"g1", "g2"}}, {"1.1.0", {"g1", "g2", "g3"}}};
  const GuidSet all = guids_of_all_releases(releases);
  EXPECT_EQ(all, (GuidSet{"g1", "g2", "g3"}));
  const GuideRelease* r = matching_release(releases, {"g1"}, {}, GuidPaths{{"g3", "p"}, {"zz", "q"}}, all);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->version, "1.1.0");
  EXPECT_EQ(matching_release(releases, {"g1"}, {}, {}, all)->version, "1.0.0");
  EXPECT_EQ(matching_release(releases, {"g4"}, {}, {}, all), nullptr);

  std::map<std::size_t, GuidSet> packages = {{4, {"a"}}, {1, {"b"}}, {2, {"c"}}};
  auto guides = guides_for_missing_shaders<std::string>(packages, [](std::size_t place, const GuidSet& labels) {
    return place == 2 ? std::nullopt : std::optional<std::string>(*labels.begin());
  });
  EXPECT_EQ(guides, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(guide_text_names({"b", "a"}), (std::vector<std::string>{"a", "b"}));
}

}  // namespace kelm_production_adapter_test
}  // namespace telvo::kelm

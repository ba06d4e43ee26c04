// Id texts, JSON digests, plan hashes, Windows path texts and fingerprint path entries.
#include "orchestrator/documents/ids_and_digests.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "orchestrator/project_draft_records.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::orchestrator {
namespace {

namespace fs = std::filesystem;

json::Value parse(std::string_view text) {
  auto v = json::parse_json_value_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

std::vector<std::string> groups_of(const std::string& id) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = id.find('-', start);
    out.push_back(id.substr(start, dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  return out;
}

TEST(UuidV7Text, WorkedExampleAndLayout) {
  // The id text is the draft id's layout, from the same counter.
  EXPECT_EQ(format_draft_id(1727454935194ULL, 5, 0x1234), "01923456-789a-700a-a340-000100000005");
  EXPECT_EQ(format_draft_id(1727454935194ULL, 0, 0x1234), "01923456-789a-7000-a340-000100000000");

  const std::string first = new_uuid_v7_text();
  const std::string second = new_uuid_v7_text();
  for (const std::string& id : {first, second}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(id.size(), 36u);
    const auto g = groups_of(id);
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[0].size(), 8u);
    EXPECT_EQ(g[2].front(), '7');
    EXPECT_EQ((g[2].back() - '0') % 2, 0) << "the counter is shifted left by one";
    EXPECT_NE(std::string("89ab").find(g[3].front()), std::string::npos);
    EXPECT_EQ(g[3].back(), '0');
    EXPECT_EQ(g[4].substr(0, 4), "0001");
  }
  EXPECT_LT(groups_of(first)[4], groups_of(second)[4]);
  EXPECT_NE(first, second);
}

TEST(JsonDigest, HashesTheCompactTextAsWritten) {
  const json::Value value = parse(R"({ "b": "é/\"",  "a": [1, 2.0, null] })");
  const std::string compact = R"({"b":"é/\"","a":[1,2.0,null]})";
  EXPECT_EQ(json::to_compact_string(value), compact);
  EXPECT_EQ(json_sha256_digest(value), "sha256:" + core::sha256_hex(compact));
  EXPECT_EQ(json_sha256_digest(value, false), core::sha256_hex(compact));
  EXPECT_EQ(json_sha256_digest(json::Value(json::Object())),
            "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

TEST(PlanHash, RemovesStatusThenPlanHashBySwapping) {
  const json::Value plan = parse(
      R"({"schemaVersion":"0.3","planId":"p","status":"draft","recipeId":"r","planHash":"sha256:x","steps":[1]})");
  const std::string hashed = R"({"schemaVersion":"0.3","planId":"p","steps":[1],"recipeId":"r"})";
  EXPECT_EQ(compute_plan_hash(plan), "sha256:" + core::sha256_hex(hashed));
  EXPECT_EQ(json::to_compact_string(plan),
            R"({"schemaVersion":"0.3","planId":"p","status":"draft","recipeId":"r","planHash":"sha256:x","steps":[1]})");

  // Other values of the two members do not matter; their places can.
  const json::Value approved = parse(
      R"({"schemaVersion":"0.3","planId":"p","status":"approved","recipeId":"r","planHash":"other","steps":[1]})");
  EXPECT_EQ(compute_plan_hash(approved), compute_plan_hash(plan));
  const json::Value last_two = parse(R"({"schemaVersion":"0.3","planId":"p","recipeId":"r","steps":[1],"status":"draft","planHash":"x"})");
  EXPECT_EQ(compute_plan_hash(last_two), json_sha256_digest(parse(R"({"schemaVersion":"0.3","planId":"p","recipeId":"r","steps":[1]})")));
  EXPECT_NE(compute_plan_hash(last_two), compute_plan_hash(plan));

  // Nested members stay; a plan that is not an object is hashed whole.
  const json::Value nested = parse(R"({"inner":{"status":"x"}})");
  EXPECT_EQ(compute_plan_hash(nested), json_sha256_digest(nested));
  for (const char* whole : {R"(["status"])", R"("plan")"}) {
    EXPECT_EQ(compute_plan_hash(parse(whole)), json_sha256_digest(parse(whole)));
  }
}

TEST(WindowsPathText, Normalisation) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {R"(\\?\C:\Projects\Avatar\)", R"(C:\Projects\Avatar)"},
      {R"(\\?\UNC\server\share\dir)", R"(\\server\share\dir)"},
      {R"(\\?\C:\)", R"(C:\)"},
      {"C:/Projects/Avatar//", R"(C:\Projects\Avatar)"},
      {R"(C:\\)", "C:"},
      {"", ""},
      {R"(\\\\)", ""},
      {R"(\\?\)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_windows_path_text(c.in), c.out) << c.in;
}

TEST(FingerprintPathEntries, SizeTimeAndSlashes) {
  telvo::testing::TempDir dir;
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "a.txt", std::ios::binary) << "12345";
  // A backslash is a name character on Linux and a separator on Windows: either way the entry's
  // text comes back with a slash.
  fs::create_directories((dir / "x\\y").parent_path());
  std::ofstream(dir / "x\\y", std::ios::binary) << "";
  ::telvo::testing::set_file_times(dir / "sub" / "a.txt", 1704067200, 123456789);

  auto entries = collect_normalized_path_texts(dir.path(), {"sub/a.txt", "x\\y"});
  ASSERT_TRUE(entries.has_value()) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 2u);
  const std::uint64_t ticks = 1704067200ULL * 10'000'000 + 1'234'567 + 116'444'736'000'000'000ULL;
  EXPECT_EQ((*entries)[0], (FingerprintPathEntry{"sub/a.txt", 5, static_cast<std::uint32_t>(ticks),
                                                 static_cast<std::uint32_t>(ticks >> 32)}));
  EXPECT_EQ((*entries)[1].path, "x/y");
  EXPECT_EQ((*entries)[1].size, 0u);

  auto missing = collect_normalized_path_texts(dir.path(), {"sub/a.txt", "gone"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
}

}  // namespace
}  // namespace telvo::orchestrator

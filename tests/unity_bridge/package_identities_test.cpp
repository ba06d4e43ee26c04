#include "unity_bridge/package_identities.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/sha256.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::unity_bridge {
namespace package_identities_test {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(PackageIdentities, Slugs) {
  const std::pair<std::string, std::string> cases[] = {
      {"My Cool Outfit!!", "my-cool-outfit"},
      {"--A--B--", "a-b"},
      {"ab", "asset"},
      {"\xE3\x83\x89\xE3\x83\xAC\xE3\x82\xB9", "asset"},
      {std::string(40, 'Q'), std::string(32, 'q')},
      {"\xE2\x84\xAA" "elvin Suit", "kelvin-suit"},  // the Kelvin sign lower-cases to k
      {std::string(31, 'a') + "-b", std::string(31, 'a')},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(slugify_display_name(name), slug) << name;
}

TEST(PackageIdentities, EnsureCreatesOnceAndKeepsNamesUnique) {
  telvo::testing::TempDir dir;
  const fs::path file = dir / "data/identities.json";
  for (const char* name : {"a", "b", "c"}) fs::create_directories(dir / name);

  auto first = ensure_local_package_identity(file, dir / "a", "  Foo ");
  ASSERT_TRUE(first) << first.error().to_string();
  const std::string key = "sha256:" + core::sha256_hex(fs::canonical(dir / "a").string());
  EXPECT_EQ(first->source_key, key);
  EXPECT_EQ(first->package_id, "com.dwex.telvo.local.foo." + key.substr(7, 12));
  EXPECT_EQ(first->display_name, "Foo");

  // The same folder through a link keeps its identity, where this system makes links.
  telvo::testing::CasesNotRun not_run;
  if (not_run.can_run("the same folder through a link", telvo::testing::Plant::link)) {
    const std::string before = read_text(file);
    fs::create_directory_symlink(dir / "a", dir / "link");
    auto again = ensure_local_package_identity(file, dir / "link", "Other");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(read_text(file), before);
  }

  EXPECT_EQ(ensure_local_package_identity(file, dir / "b", "Foo")->display_name, "Foo (2)");
  auto third = ensure_local_package_identity(file, dir / "c", "Foo");
  EXPECT_EQ(third->display_name, "Foo (3)");
  EXPECT_EQ(third->package_id.substr(0, 25), "com.dwex.telvo.local.foo.");

  auto doc = deserialize_identity_document(read_text(file));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->identities.size(), 3u);
  EXPECT_TRUE(doc->identities[0].source_key < doc->identities[1].source_key);
  EXPECT_TRUE(doc->identities[1].source_key < doc->identities[2].source_key);
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST(PackageIdentities, Refusals) {
  telvo::testing::TempDir dir;
  const fs::path file = dir / "identities.json";
  fs::create_directories(dir / "src");
  write_text(dir / "plain", "x");

  struct Case {
    std::string content;  // empty: no file
    fs::path source;
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"", dir / "src", "   ", "empty display name"},
      {"", dir / "plain", "X", "source is not a directory"},
      {R"({"schemaVersion":"0.2","identities":[]})", dir / "src", "X", "unknown identity version"},
  };
  for (const auto& c : cases) {
    fs::remove(file);
    if (!c.content.empty()) write_text(file, c.content);
    auto got = ensure_local_package_identity(file, c.source, c.name);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.message);
  }
  fs::remove(file);
  EXPECT_FALSE(ensure_local_package_identity(file, dir / "nope", "X"));
  write_text(file, R"({"identities":{}})");
  auto bad = ensure_local_package_identity(file, dir / "src", "X");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, core::IoErrc::InvalidData);
}

TEST(PackageIdentities, DocumentForms) {
  auto list = deserialize_identity_document(R"(["0.1", []])");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, IdentityDocument{});
  auto bare = deserialize_identity_document(R"({"other":1})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->schema_version, "0.1");
  EXPECT_FALSE(deserialize_identity_document(R"({"identities":[],"identities":[]})"));

  telvo::testing::TempDir dir;
  ASSERT_TRUE(write_identity_document(dir / "x/identities.json", IdentityDocument{}));
  EXPECT_EQ(read_text(dir / "x/identities.json"), "{\n  \"schemaVersion\": \"0.1\",\n  \"identities\": []\n}\n");
  IdentityDocument one;
  one.identities.push_back({"sha256:k", "com.p", "N\xC3\xA9"});
  ASSERT_TRUE(write_identity_document(dir / "x/identities.json", one));
  EXPECT_EQ(read_text(dir / "x/identities.json"),
            "{\n  \"schemaVersion\": \"0.1\",\n  \"identities\": [\n    {\n      \"sourceKey\": \"sha256:k\",\n"
            "      \"packageId\": \"com.p\",\n      \"displayName\": \"N\xC3\xA9\"\n    }\n  ]\n}\n");
}

}  // namespace package_identities_test
}  // namespace telvo::unity_bridge

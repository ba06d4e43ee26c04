// Artifact inspection helpers: the extension and size policy, the guarded removal of scratch
// directories and the library row helpers.
#include "acquisition/common/artifact_inspection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "acquisition/warehouse/warehouse_import.hpp"
#include "core/json_parse.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::acquisition {
namespace {

namespace fs = std::filesystem;

TEST(ArtifactInspectionTest, RejectionReasons) {
  // The policy warehouse imports run with.
  const ImportContext defaults;
  const ArtifactInspectionPolicy policy{defaults.allowed_extensions, defaults.max_bytes};
  struct Case {
    std::optional<std::string> name;
    std::string path;
    std::uint64_t size;
    std::optional<std::string> reason;
  };
  const std::string none = "file name carries no extension to allow-list";
  const Case cases[] = {
      {"Avatar.UnityPackage", "/s/x", 1, std::nullopt},
      {"pack.ZIP", "/s/x", 8589934592, std::nullopt},
      {"pack.zip", "/s/x", 8589934593, "size 8589934593 exceeds the allowed maximum 8589934592"},
      {"pack.exe", "/s/x", 8589934593, "size 8589934593 exceeds the allowed maximum 8589934592"},
      {"pack.tar.gz", "/s/x.zip", 1, "extension \".gz\" is not in the allowed list"},
      {".zip", "/s/x.zip", 1, none},
      {"README", "/s/x.zip", 1, none},
      {"name.", "/s/x.zip", 1, "extension \".\" is not in the allowed list"},
      {std::nullopt, "/s/dl.partial/a.zip", 1, std::nullopt},
      {std::nullopt, "/s/..", 1, none},
      {std::nullopt, "/s/a.bin", 1, "extension \".bin\" is not in the allowed list"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(artifact_rejection_reason(policy, c.name, c.path, c.size), c.reason)
        << c.name.value_or(c.path);
  }
}

TEST(ArtifactInspectionTest, GuardedRemovalStaysInsideTheRootAndNeverFollowsLinks) {
  telvo::testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "root";
  const fs::path outside = fs::canonical(dir.path()) / "outside";
  fs::create_directories(root / "scratch" / "deep");
  fs::create_directories(outside / "keep");
  std::ofstream(root / "scratch" / "deep" / "f") << "x";

  remove_guarded_dir(root / ".." / "outside", root);  // looks inside, is not
  EXPECT_TRUE(fs::exists(outside / "keep"));
  remove_guarded_dir(root / "scratch", root);
  EXPECT_FALSE(fs::exists(root / "scratch"));
  remove_guarded_dir(root / "missing", root);

  TELVO_SKIP_WITHOUT_SYMLINKS();
  fs::create_directories(root / "scratch" / "deep");
  std::ofstream(root / "scratch" / "deep" / "f") << "x";
  fs::create_directory_symlink(outside, root / "link");
  fs::create_directory_symlink(root / "scratch", root / "inner-link");
  remove_guarded_dir(root / "link", root);
  EXPECT_TRUE(fs::exists(outside / "keep"));
  remove_guarded_dir(root / "inner-link", root);
  EXPECT_TRUE(fs::exists(root / "scratch" / "deep" / "f"));
}

TEST(ArtifactInspectionTest, RowHelpers) {
  auto row = json::parse_json_value_text(R"({"product":{"productId":"booth:1"}})");
  ASSERT_TRUE(row.has_value());
  const std::map<std::string, std::optional<std::string>> times = {
      {"booth:1", "2026-01-01T00:00:01.500Z"}, {"booth:2", std::nullopt}, {"booth:3", "yesterday"}};
  EXPECT_EQ(row_product_id(*row, times), (std::pair<std::int64_t, std::string>{1767225601500, "booth:1"}));
  EXPECT_EQ(row_product_id(*json::parse_json_value_text(R"({"product":{"productId":"booth:2"}})"), times), std::nullopt);
  EXPECT_EQ(row_product_id(*json::parse_json_value_text(R"({"product":{"productId":"booth:3"}})"), times), std::nullopt);
  EXPECT_EQ(row_product_id(*json::parse_json_value_text(R"({"product":null})"), times), std::nullopt);

  const std::map<std::string, int> keyed = {{"k", 3}};
  EXPECT_EQ(row_key_lookup(keyed, std::string("k")), 3);
  EXPECT_EQ(row_key_lookup(keyed, std::string("x")), std::nullopt);
}

}  // namespace
}  // namespace telvo::acquisition

// Warehouse value types: artifact identities, artifact modes, copy roles, clock ids and the
// conversion of raw copy rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdl_store/warehouse_values.hpp"

namespace telvo::bdl_store {
namespace {

TEST(WarehouseTypes, ArtifactModesParseExactly) {
  EXPECT_EQ(parse_artifact_mode("generate_vpm").value(), ArtifactMode::GenerateVpm);
  EXPECT_EQ(parse_artifact_mode("use_original_unitypackage").value(),
            ArtifactMode::UseOriginalUnitypackage);
  for (const std::string text : {"Generate_vpm", " generate_vpm", "generate_vpm ", ""}) {
    auto mode = parse_artifact_mode(text);
    ASSERT_FALSE(mode.has_value()) << text;
    EXPECT_EQ(mode.error(), BdlError::corrupt_value("artifact mode", text));
  }
  EXPECT_EQ(artifact_mode_text(ArtifactMode::GenerateVpm), "generate_vpm");
}

TEST(WarehouseTypes, CopyRowsConvertOnlyWithKnownRoles) {
  auto row = [](std::string id, std::string role) {
    return RawArtifactCopyRow{id, "whi-1", "sha256:" + std::string(64, 'a'), id + ".zip", "/s",
                              role, "t"};
  };
  auto copies = map_artifact_copy_rows({row("cpy-1", "original"), row("cpy-2", "generated_vpm")});
  ASSERT_TRUE(copies.has_value());
  ASSERT_EQ(copies->size(), 2u);
  EXPECT_EQ((*copies)[0].role, CopyRole::Original);
  EXPECT_EQ((*copies)[1].role, CopyRole::GeneratedVpm);
  EXPECT_EQ((*copies)[1].relative_path, "cpy-2.zip");

  auto refused = map_artifact_copy_rows({row("cpy-1", "original"), row("cpy-2", "Original")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), BdlError::corrupt_value("artifact copy role", "Original"));
  EXPECT_EQ(parse_copy_role("x", "copy_role").error(), BdlError::corrupt_value("copy_role", "x"));
}

TEST(WarehouseTypes, IdentitiesAndClockIds) {
  EXPECT_TRUE(is_artifact_identity("sha256:" + std::string(64, 'f')));
  EXPECT_FALSE(is_artifact_identity("sha256:" + std::string(64, 'F')));
  EXPECT_FALSE(is_artifact_identity("sha256:" + std::string(63, 'f')));
  EXPECT_FALSE(is_artifact_identity("SHA256:" + std::string(64, 'f')));

  EXPECT_EQ(format_clock_id("whi-", 0xabc), "whi-0000000000000abc");
  EXPECT_EQ(format_clock_id("cpy-", 0x1234567890abcdefULL), "cpy-1234567890abcdef");
  EXPECT_EQ(format_clock_id("cpy-", 0xffffffffffffffffULL), "cpy-ffffffffffffffff");
  auto id = make_clock_id(kWarehouseItemIdPrefix);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->size(), 20u);
  EXPECT_EQ(id->rfind("whi-", 0), 0u);
}

}  // namespace
}  // namespace telvo::bdl_store

#include "kelm/unity_adapter/receipt_previews.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm {
namespace {

namespace fs = std::filesystem;

json::Value parse(std::string_view text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

std::string detail(const core::AppErrorV1& error) { return orchestrator::kelm_error_detail(error); }

struct PreviewProject {
  testing::TempDir dir;
  PreviewProject() {
    write(".telvo/previews/cmd-1/front.png", 10);
    write(".telvo/previews/cmd-1/back.png", 10);
    write(".telvo/previews/cmd-1/big.png", 655361);
    write(".telvo/previews/cmd-2/front.png", 10);
  }
  void write(const std::string& relative, std::size_t bytes) {
    fs::create_directories((dir.path() / relative).parent_path());
    std::ofstream(dir.path() / relative, std::ios::binary) << std::string(bytes, 'p');
  }
};

TEST(ReceiptPreviewsTest, MissingAndUnusableFilesAreLeftOutAndCounted) {
  PreviewProject project;
  json::Value data = parse(R"({"previews":[
      {"view":"front","path":".telvo/previews/cmd-1/front.png"},
      {"view":"side","path":".telvo/previews/cmd-1/missing.png"},
      {"view":"back","path":".telvo/previews/cmd-1/back.png"}],
    "prefabs":[{"path":"a","preview":""},{"path":"b","preview":".telvo/previews/cmd-1/big.png"},
               {"path":"c","preview":".telvo/previews/cmd-1/front.png"},{"path":"d","preview":null},{"path":"e"}]})");
  auto left_out = check_receipt_previews(data, project.dir.path(), "cmd-1");
  ASSERT_TRUE(left_out.has_value()) << detail(left_out.error());
  EXPECT_EQ(*left_out, 2U);
  EXPECT_EQ(json::to_compact_string(data),
            R"({"previews":[{"view":"front","path":".telvo/previews/cmd-1/front.png"},)"
            R"({"view":"back","path":".telvo/previews/cmd-1/back.png"}],)"
            R"("prefabs":[{"path":"a"},{"path":"b"},{"path":"c","preview":".telvo/previews/cmd-1/front.png"},)"
            R"({"path":"d"},{"path":"e"}]})");

  json::Value none = parse(R"({"status":1})");
  ASSERT_TRUE(check_receipt_previews(none, project.dir.path(), "cmd-1").has_value());
  EXPECT_EQ(json::to_compact_string(none), R"({"status":1,"previews":[]})");
}

TEST(ReceiptPreviewsTest, RefusedReceipts) {
  PreviewProject project;
  const struct {
    const char* data;
    std::string message;
  } rows[] = {
      {R"({"previews":{}})", "Previews are not a list."},
      {R"({"previews":[{"view":"front"}]})", "A preview has no view or path."},
      {R"({"previews":[7]})", "A preview has no view or path."},
      {R"({"previews":[{"view":"front","path":".telvo/previews/cmd-1/front.png"},
                       {"view":"front","path":".telvo/previews/cmd-1/back.png"}]})",
       "Previews name each of front, side and back at most once."},
      {R"({"previews":[{"view":"front","path":".telvo/previews/cmd-1/front.png","x":1}]})",
       "Previews name each of front, side and back at most once."},
      {R"({"previews":[{"view":"top","path":".telvo/previews/cmd-1/front.png"}]})",
       "Previews name each of front, side and back at most once."},
      {R"({"previews":[{"view":"front","path":".telvo/previews/cmd-2/front.png"}]})",
       "A preview belongs to another Bridge command: .telvo/previews/cmd-2/front.png"},
      {R"({"prefabs":[{"preview":3}]})", "A candidate preview is not a path."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.data);
    json::Value data = parse(row.data);
    auto refused = check_receipt_previews(data, project.dir.path(), "cmd-1");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "telvo.kelm_production.receipt_invalid");
    EXPECT_EQ(detail(refused.error()), row.message);
  }
  json::Value escaping = parse(R"({"previews":[{"view":"front","path":".telvo/previews/cmd-1/../cmd-2/front.png"}]})");
  auto refused = check_receipt_previews(escaping, project.dir.path(), "cmd-1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "telvo.kelm_production.receipt_invalid");
  EXPECT_TRUE(detail(refused.error()).starts_with(".telvo/previews/cmd-1/../cmd-2/front.png: "));
}

TEST(ReceiptPreviewsTest, ObservedSelectionNormalisation) {
  std::string outfits65;
  for (int i = 0; i < 65; ++i) {
    outfits65 += std::string(i ? "," : "") +
                 R"({"sourceId":"s","prefabPath":"Assets/o.prefab","mode":"merge_armature","bone":"",)"
                 R"("toggleName":"t","active":true,"saved":true,"group":"g"})";
  }
  const std::string outfit =
      R"({"sourceId":"s","prefabPath":"Assets/o.prefab","mode":"merge_armature","bone":"","toggleName":"t",)"
      R"("active":true,"saved":true,"group":"g")";
  const struct {
    std::string data;
    std::optional<std::string> after;  // none: refused with `message`
    std::string message;
  } rows[] = {
      {R"({"x":1})", R"({"x":1})", ""},
      {R"({"observedSelection":{"avatarPrefab":"","outfits":[]}})", R"({"observedSelection":null})", ""},
      {R"({"observedSelection":null})", R"({"observedSelection":null})", ""},
      {R"({"observedSelection":{"avatarPrefab":"Assets/a.prefab","outfits":[)" + outfit + R"(,"fit":{"objects":[]}}]}})",
       R"({"observedSelection":{"avatarPrefab":"Assets/a.prefab","outfits":[)" + outfit + "}]}}", ""},
      {R"({"observedSelection":{"avatarPrefab":"Assets/a.prefab","outfits":[)" + outfit +
           R"(,"fit":{"objects":[{"path":"x"}]}}]}})",
       std::nullopt, "An observed outfit carries unexpected fit request data."},
      {R"({"observedSelection":{"avatarPrefab":"Assets/a.prefab","outfits":[]}})", std::nullopt,
       "Invalid observed scene selection."},
      {R"({"observedSelection":{"avatarPrefab":"Assets/a.prefab","outfits":[)" + outfits65 + "]}}", std::nullopt,
       "Invalid observed scene selection."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.data);
    json::Value data = parse(row.data);
    auto checked = check_observed_selection(data);
    ASSERT_EQ(checked.has_value(), row.after.has_value()) << (checked ? "" : detail(checked.error()));
    if (row.after) {
      EXPECT_EQ(json::to_compact_string(data), *row.after);
    } else {
      EXPECT_EQ(detail(checked.error()), row.message);
    }
  }
  json::Value unreadable = parse(R"({"observedSelection":{"avatarPrefab":7,"outfits":[]}})");
  auto refused = check_observed_selection(unreadable);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "telvo.kelm_production.receipt_invalid");
}

TEST(ReceiptPreviewsTest, SupportedPackagePaths) {
  const struct {
    const char* path;
    bool accepted;
  } rows[] = {
      {"Assets/a.mat", true},     {"Assets/Sub Folder/b.prefab", true}, {"Assets/", false},
      {"Assets//a", false},       {"Assets/./a", false},                {"Assets/../a", false},
      {"Assets/a./b", false},     {"Assets/a /b", false},               {"Assets/a:b", false},
      {"Assets/a\\b", false},     {"Assets/a\x01", false},              {"Assets/a\xC2\x85", false},
      {"assets/a.mat", false},    {"Packages/a.mat", false},            {"Assets/\xC3\xA9.mat", true},
  };
  for (const auto& row : rows) EXPECT_EQ(is_supported_package_path(row.path), row.accepted) << row.path;
}

TEST(ReceiptPreviewsTest, MissingShaderMaterialsAreReadOnlyWhenTheyAreMaterials) {
  testing::TempDir dir;
  fs::create_directories(dir / "Assets");
  const KnownPackageTable& table = built_in_known_packages();
  ASSERT_FALSE(table.empty());
  // A material carrying a VPM shader package's marker asks for that package.
  std::string marker;
  for (const auto& row : table) {
    if (row.acquisition == PackageAcquisition::vpm && !row.material_markers.empty()) {
      marker = row.material_markers.front();
      break;
    }
  }
  ASSERT_FALSE(marker.empty());
  const std::string material = "Material:\n  " + marker + ": 1\n";
  for (const char* name : {"A.MAT", "b.shader"}) std::ofstream(dir / "Assets" / name) << material;
  std::ofstream(dir / "outside.mat") << material;

  std::vector<orchestrator::Diagnostic> read_upper;
  collect_missing_shader_diagnostics(read_upper, dir.path(), parse(R"({"missingShaderMaterials":["Assets/A.MAT"]})"),
                                     {});
  EXPECT_FALSE(read_upper.empty());
  std::vector<orchestrator::Diagnostic> ignored;
  collect_missing_shader_diagnostics(
      ignored, dir.path(), parse(R"({"missingShaderMaterials":["Assets/b.shader","outside.mat",5,"Assets/none.mat"]})"),
      {});
  EXPECT_TRUE(ignored.empty());
  collect_missing_shader_diagnostics(ignored, dir.path(), parse(R"({"missingShaderMaterials":"Assets/A.MAT"})"), {});
  EXPECT_TRUE(ignored.empty());
}

}  // namespace
}  // namespace telvo::kelm

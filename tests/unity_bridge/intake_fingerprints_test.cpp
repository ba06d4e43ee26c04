#include "unity_bridge/intake_fingerprints.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "core/sha256.hpp"

namespace telvo::unity_bridge {
namespace {

using orchestrator::ExecutableRiskEvidence;

using K = orchestrator::ExecutableRiskKind;

TEST(IntakeFingerprints, ClassifiesAssetPaths) {
  struct Case {
    const char* path;
    std::vector<K> kinds;
  };
  const Case cases[] = {
      {"Assets/Plugins/x64/Foo.DLL", {K::managed_assembly, K::native_plugin}},
      {"Assets/Plugins/libfoo.so.1", {}},
      {"Assets/Plugins/libfoo.so", {K::native_plugin}},
      {"Assets/Plugins/Foo.bundle", {K::native_plugin}},
      {"Assets/Scripts/Editor/Tool.cs", {K::c_sharp_source, K::editor_content}},
      {"Assets/Editor/BuildHelper.cs", {K::c_sharp_source, K::editor_content, K::build_entry_point}},
      {"Assets/Scripts/PostProcessThing.cs", {K::c_sharp_source, K::build_entry_point}},
      {"Assets/Rebuilder/Doc.txt", {}},
      {"Assets/EditorTools/x.cs", {K::c_sharp_source}},
      {"Assets/editor/x.png", {K::editor_content}},
      {"Assets/Shaders/Foo.shader", {}},
      {"Assets/Foo.asmdef", {}},
      {"Assets/.cs", {}},
  };
  for (const auto& c : cases) {
    std::vector<ExecutableRiskEvidence> risks;
    classify_asset_path(risks, "P.unitypackage", c.path);
    std::vector<K> kinds;
    for (const auto& r : risks) {
      EXPECT_EQ(r.package_path, "P.unitypackage");
      EXPECT_EQ(r.asset_path, c.path);  // letter case kept
      kinds.push_back(r.kind);
    }
    EXPECT_EQ(kinds, c.kinds) << c.path;
  }
}

TEST(IntakeFingerprints, SortsAndDeduplicatesRisks) {
  std::vector<ExecutableRiskEvidence> risks{
      {"b", "Assets/a.cs", K::c_sharp_source}, {"a", "Assets/b.cs", K::editor_content},
      {"a", "Assets/b.cs", K::c_sharp_source}, {"b", "Assets/a.cs", K::c_sharp_source},
      {"a", "Assets/B.cs", K::c_sharp_source}, {"a", "Assets/b", K::c_sharp_source}};
  sort_executable_risks(risks);
  const std::vector<ExecutableRiskEvidence> want{
      {"a", "Assets/B.cs", K::c_sharp_source}, {"a", "Assets/b", K::c_sharp_source},
      {"a", "Assets/b.cs", K::c_sharp_source}, {"a", "Assets/b.cs", K::editor_content},
      {"b", "Assets/a.cs", K::c_sharp_source}};
  EXPECT_EQ(risks, want);
}

TEST(IntakeFingerprints, CompactFormsAndFingerprints) {
  const orchestrator::SourcePackageEvidenceV01 package{
      "Dir/A\"b.unitypackage", 12, "sha256:00", {"Assets/\n", "Assets/é"}};
  EXPECT_EQ(json::to_compact_string(json::to_value(package).value()),
            R"({"relativePath":"Dir/A\"b.unitypackage","sizeBytes":12,"sha256":"sha256:00",)"
            "\"assetPaths\":[\"Assets/\\n\",\"Assets/é\"]}");

  EXPECT_EQ(*compute_risk_fingerprint({}, "c"), "sha256:" + core::sha256_hex(std::string_view("[]")));
  const std::vector<ExecutableRiskEvidence> risks{{"P", "Assets/a.cs", K::c_sharp_source}};
  EXPECT_EQ(*compute_risk_fingerprint(risks, "c"),
            "sha256:" + core::sha256_hex(std::string_view(
                            R"([{"packagePath":"P","assetPath":"Assets/a.cs","kind":"c_sharp_source"}])")));

  const std::vector<orchestrator::SourcePackageEvidenceV01> packages{{"A.unitypackage", 3, "sha256:ab", {}}};
  const std::vector<orchestrator::DeclaredDependencyV01> deps{{"com.x", "^1.0"}};
  EXPECT_EQ(*compute_source_fingerprint(packages, deps, "c"),
            "sha256:" + core::sha256_hex(std::string_view(
                            R"({"packages":[{"relativePath":"A.unitypackage","sizeBytes":3,"sha256":"sha256:ab",)"
                            R"("assetPaths":[]}],"declared_dependencies":[{"packageId":"com.x","versionRange":"^1.0"}]})")));
}

TEST(IntakeFingerprints, SlashPathOrder) {
  EXPECT_TRUE(compare_slash_paths("a\\b", "a/c"));
  EXPECT_TRUE(compare_slash_paths("a", "a/b"));
  EXPECT_FALSE(compare_slash_paths("a/b", "a\\b"));
  EXPECT_TRUE(compare_slash_paths("B", "a"));
  EXPECT_EQ(slash_path_text("x\\y/z"), "x/y/z");
}

}  // namespace
}  // namespace telvo::unity_bridge

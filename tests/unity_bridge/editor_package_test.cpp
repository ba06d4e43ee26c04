#include "unity_bridge/editor_package.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/json_parse.hpp"

namespace telvo::unity_bridge {
namespace {

TEST(EditorPackage, BaseTableOrderAndTextForm) {
  const auto files = bridge_package_base_files();
  const char* const kOrder[] = {
      "package.json", "package.json.meta", "Editor.meta", "Editor/AssemblyInfo.cs", "Editor/AssemblyInfo.cs.meta",
      "Editor/Telvo.Editor.asmdef", "Editor/Telvo.Editor.asmdef.meta", "Editor/Bridge.meta",
      "Editor/Bridge/BridgeCommandProcessor.cs", "Editor/Bridge/BridgeCommandProcessor.cs.meta",
      "Editor/Bridge/BridgeEntryPoint.cs", "Editor/Bridge/BridgeEntryPoint.cs.meta",
      "Editor/Bridge/BridgeProtocol.cs", "Editor/Bridge/BridgeProtocol.cs.meta",
      "Editor/Bridge/BridgePreviewBake.cs", "Editor/Bridge/BridgePreviewBake.cs.meta",
      "Editor/Bridge/BridgeResultJson.cs", "Editor/Bridge/BridgeResultJson.cs.meta"};
  ASSERT_EQ(files.size(), std::size(kOrder));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const EmbeddedPackageFile& file = files[i];
    EXPECT_EQ(file.path, kOrder[i]);
    EXPECT_FALSE(file.content.empty()) << file.path;
    EXPECT_TRUE(file.content.ends_with('\n')) << file.path;
    EXPECT_EQ(file.content.find('\r'), std::string_view::npos) << file.path;
    EXPECT_FALSE(file.content.starts_with("\xEF\xBB\xBF")) << file.path;
    if (file.path.ends_with(".cs")) {
      const bool bridge = file.path.starts_with("Editor/Bridge/");
      EXPECT_EQ(file.content.find("namespace Telvo.Editor.Bridge") != std::string_view::npos, bridge) << file.path;
    }
  }
}

TEST(EditorPackage, MetaFilesCarryTheAssetIdentities) {
  struct Meta {
    const char* guid;
    const char* importer;  // nullptr for the short form
  };
  const std::map<std::string, Meta> kMetas = {
      {"package.json.meta", {"d8d963abd4713f24e8939b212531a428", "PackageManifestImporter:"}},
      {"Editor.meta", {"0f734ea75ec74af7846443aeb45912b3", "folderAsset: yes\nDefaultImporter:"}},
      {"Editor/AssemblyInfo.cs.meta", {"4e6fba73671a42a798b07facba8bce62", nullptr}},
      {"Editor/Telvo.Editor.asmdef.meta", {"d136669ea83a4d588c5db7277b1c5fd2", "AssemblyDefinitionImporter:"}},
      {"Editor/Bridge.meta", {"77cd21f1d3c84eac8be992148956b6f1", "folderAsset: yes\nDefaultImporter:"}},
      {"Editor/Bridge/BridgeCommandProcessor.cs.meta", {"6421fa2b60214deca7b1e0ab8e0592c7", "MonoImporter:"}},
      {"Editor/Bridge/BridgeEntryPoint.cs.meta", {"b9b9b8f55acd40efb5065f45fa8092f9", "MonoImporter:"}},
      {"Editor/Bridge/BridgeProtocol.cs.meta", {"d4dc57b31f2c47468620a11f4d738685", "MonoImporter:"}},
      {"Editor/Bridge/BridgePreviewBake.cs.meta", {"c291ecda2c6e915766490f1d7a4d8231", "MonoImporter:"}},
      {"Editor/Bridge/BridgeResultJson.cs.meta", {"9c1c45fdc41e4b5482ba25956d510792", nullptr}},
  };
  std::size_t seen = 0;
  for (const EmbeddedPackageFile& file : bridge_package_base_files()) {
    if (!file.path.ends_with(".meta")) continue;
    ++seen;
    const auto it = kMetas.find(std::string(file.path));
    ASSERT_NE(it, kMetas.end()) << file.path;
    const std::string head = std::string("fileFormatVersion: 2\nguid: ") + it->second.guid + "\n";
    EXPECT_TRUE(file.content.starts_with(head)) << file.path;
    if (it->second.importer == nullptr) {
      EXPECT_EQ(file.content, head) << file.path;
    } else {
      EXPECT_EQ(file.content.substr(head.size()).find(it->second.importer), 0U) << file.path;
      EXPECT_TRUE(file.content.ends_with("  assetBundleName: \n  assetBundleVariant: \n")) << file.path;
    }
  }
  EXPECT_EQ(seen, kMetas.size());
}

TEST(EditorPackage, ManifestAndAssemblyDefinition) {
  const auto files = bridge_package_base_files();
  auto manifest = json::parse_json_value_text(files[0].content);
  ASSERT_TRUE(manifest.has_value());
  std::string keys;
  for (const auto& member : manifest->as_object()) keys += member.key + ",";
  EXPECT_EQ(keys, "name,displayName,version,unity,unityRelease,description,vpmDependencies,hideInEditor,");
  EXPECT_EQ(manifest->as_object().find("name")->as_string(), "com.dwex.telvo");
  EXPECT_EQ(manifest->as_object().find("version")->as_string(), "0.1.0");
  const auto* deps = manifest->as_object().find("vpmDependencies");
  ASSERT_NE(deps, nullptr);
  EXPECT_EQ(deps->as_object().find("com.vrchat.avatars")->as_string(), "3.10.x");
  EXPECT_TRUE(files[0].content.starts_with("{\n  \"name\": \"com.dwex.telvo\",\n"));

  auto asmdef = json::parse_json_value_text(files[5].content);
  ASSERT_TRUE(asmdef.has_value());
  keys.clear();
  for (const auto& member : asmdef->as_object()) keys += member.key + ",";
  EXPECT_EQ(keys, "name,rootNamespace,includePlatforms,references,autoReferenced,overrideReferences,noEngineReferences,");
  EXPECT_EQ(asmdef->as_object().find("name")->as_string(), "Telvo.Editor");
}

}  // namespace
}  // namespace telvo::unity_bridge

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

namespace telvo::unity_bridge {
namespace {

TEST(EditorPackage, KelmTableOrderAndAssetIdentities) {
  const struct {
    const char* script;  // nullptr: the folder asset Editor/Kelm.meta
    const char* guid;
  } kRows[] = {
      {"KelmProductionEntryPoint.LocalTest.cs", "593298b7fc634123949a888f753b8c0b"},
      {"KelmProductionEntryPoint.Close.cs", "5ab92d3d984c4c5db657bc18ec41bbd9"},
      {"KelmFaceTracking.cs", "4b27e04c7aef46c29e3d817c0036bd0c"},
      {"KelmFaceTrackingSession.cs", "ab4154c0989740b1a85e174a3d29ade2"},
      {nullptr, "44f29e719da9444ca92be3e44b7c6dcb"},
      {"KelmProductionEntryPoint.cs", "861c127036304d1b85e795f473cf14c1"},
      {"KelmProductionEntryPoint.OutfitRemoval.cs", "dffb1efa813443e38d1312e104f3aa3d"},
      {"KelmProductionEntryPoint.Fits.cs", "7aa732d91c1c4eab994813da5ba38d2a"},
      {"KelmProductionEntryPoint.Release.cs", "ff890d7205d765af2ac38a2ee5499960"},
      {"KelmProductionEntryPoint.SdkReview.cs", "7894c1edd215ac6150e514f2490342fa"},
      {"KelmParameterBudget.cs", "f4798f7130b9fbc68a7864b71c8f5f56"},
      {"KelmProductionEntryPoint.TextureMemory.cs", "1486414d851646c1a448a609c7ee3f32"},
      {"KelmProductionEntryPoint.Footprint.cs", "51680c0a5e304e09a9881742e5652dcb"},
      {"KelmProductionEntryPoint.Optimizer.cs", "a4198c2e57b3401f96d84e30c2a751b8"},
      {"KelmProductionEntryPoint.SceneObservation.cs", "4a6061861f534f109d58485bde78f55e"},
      {"KelmBatchRun.cs", "12cc4190f45949c49694e074fdc0388f"},
      {"KelmOperation.cs", "09a954b817254884b0b6294f8714d5cc"},
      {"KelmPrepare.cs", "0e7df8b0486d4c758766b7dfa230b8dd"},
      {"KelmInspect.cs", "5c60552fe67f4e56a14fb40d7ab9ba47"},
      {"KelmAssemble.cs", "027c1fc535f7430d87b3b0ac5a6fdc2a"},
      {"KelmSdkFix.cs", "02c4a9a64b20487191e6614875519871"},
      {"KelmOutfitRemove.cs", "a360b7cedaae45faa511eb2d55c6817b"},
      {"KelmOptimizer.cs", "7689da7c320040bbbffea657fe0b5666"},
      {"KelmTextureImport.cs", "3f6b2b4cc7824c2ba47c828c6ba8e8c3"},
      {"KelmTurntable.cs", "ab525ab133214dc697b9c5dcde8ca795"},
      {"KelmFaceTrackingPatch.cs", "fc29af7ea3a3463c96fa46f9e6904387"},
      {"KelmEditorJob.cs", "c84a459cbacf4d14b3933883ad2f660a"},
      {"KelmOpenJob.cs", "5284be14698f465b8deaaa5e86b2018d"},
      {"KelmCloseJob.cs", "c40a33acfa424a7bad758b7d7d59bf35"},
      {"KelmUploadJob.cs", "213a54f6839f4ee9a55af079778d5823"},
      {"KelmLocalTestJob.cs", "7f882a447c314533a311ce00999a203d"},
      {"KelmSdkBuilder.cs", "f263b8077c644e7891329be2db79e730"},
      {"KelmRunRecords.cs", "d1084ab5d47c447dabf716d1bc1c5681"},
      {"KelmHelpers.cs", "2d025653807b4fd8925ca4b8d2d87f23"},
      {"KelmOwnership.cs", "3b5614a0c510403f9e5f5be801b6dd31"},
      {"KelmObjectPaths.cs", "417a0ccf5f364a6d90e43f4822c48050"},
  };
  const auto files = bridge_package_kelm_files();
  ASSERT_EQ(files.size(), 71U);
  std::size_t at = 0;
  for (const auto& row : kRows) {
    const std::string head = std::string("fileFormatVersion: 2\nguid: ") + row.guid + "\n";
    if (row.script == nullptr) {
      EXPECT_EQ(files[at].path, "Editor/Kelm.meta");
      EXPECT_TRUE(files[at].content.starts_with(head + "folderAsset: yes\nDefaultImporter:"));
      ++at;
      continue;
    }
    const std::string script = std::string("Editor/Kelm/") + row.script;
    EXPECT_EQ(files[at].path, script);
    EXPECT_NE(files[at].content.find("namespace Telvo.Editor.Bridge"), std::string_view::npos) << script;
    EXPECT_EQ(files[at + 1].path, script + ".meta");
    EXPECT_EQ(files[at + 1].content, head) << script;  // the short form
    at += 2;
  }
  for (const EmbeddedPackageFile& file : files) {
    EXPECT_TRUE(file.content.ends_with('\n')) << file.path;
    EXPECT_EQ(file.content.find('\r'), std::string_view::npos) << file.path;
    EXPECT_FALSE(file.content.starts_with("\xEF\xBB\xBF")) << file.path;
  }
}

}  // namespace
}  // namespace telvo::unity_bridge

#include "kelm/unity_adapter/adapter_factory.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/known_folders.hpp"
#include "support/built_programs.hpp"
#include "support/temp_dir.hpp"

#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::kelm {
namespace {

TEST(KelmAdapterFactoryTest, StoreFolderEditorRootsAndConfiguredEditor) {
  EXPECT_EQ(kelm_production_store_dir("/data/warehouse"), "/data/kelm-production");
  EXPECT_EQ(kelm_production_store_dir("warehouse"), "warehouse/kelm-production");

  KelmAdapterStartup defaults;
  defaults.warehouse_root = "/data/warehouse";
  defaults.env = platform::fixed_environment({{"HOME", "/home/u"}});
  auto plain = make_system_kelm_adapter(std::move(defaults));
  EXPECT_EQ(plain->config().store_dir, "/data/kelm-production");
  // The user's default editors folder: Unity Hub's (below the home folder on Linux).
  EXPECT_EQ(plain->config().editor_roots,
            (std::vector<std::filesystem::path>{
                platform::KnownFolders::from_environment(platform::fixed_environment({{"HOME", "/home/u"}}))
                    .default_unity_editors_root()}));
  EXPECT_FALSE(plain->config().editor_override.has_value());
  EXPECT_TRUE(plain->list_production_editors().empty());  // nothing installed there

  // An empty editor counts as unset.
  KelmAdapterStartup empty_editor;
  empty_editor.warehouse_root = "/data/warehouse";
  empty_editor.env = platform::fixed_environment({{"HOME", "/home/u"}, {"TELVO_UNITY_EDITOR", ""}});
  EXPECT_FALSE(make_system_kelm_adapter(std::move(empty_editor))->config().editor_override.has_value());

  KelmAdapterStartup configured;
  configured.warehouse_root = "/data/warehouse";
  configured.editor_roots = std::vector<std::filesystem::path>{"/opt/editors"};
  configured.env = platform::fixed_environment({{"TELVO_UNITY_EDITOR", "/opt/unity/Editor/Unity"}});
  auto adapter = make_system_kelm_adapter(std::move(configured));
  EXPECT_EQ(adapter->config().editor_roots, (std::vector<std::filesystem::path>{"/opt/editors"}));
  EXPECT_EQ(adapter->config().editor_override, std::filesystem::path("/opt/unity/Editor/Unity"));

  // Without a library the material operations cannot list anything.
  auto sources = adapter->list_local_production_sources();
  ASSERT_FALSE(sources.has_value());
  EXPECT_EQ(sources.error().code, "telvo.kelm_production.library_failed");
}

TEST(KelmAdapterFactoryTest, SystemVerifierFindsEditorsUnderTheRoot) {
  testing::TempDir dir;
  const auto editor = testing::install_fake_unity(dir / "2022.3.22f1");
  // Another version's folder whose program tells no production version.
  std::ofstream(testing::install_fake_unity(dir / "2022.3.21f1"), std::ios::trunc) << "elf";
  KelmAdapterStartup startup;
  startup.warehouse_root = dir / "warehouse";
  startup.editor_roots = std::vector<std::filesystem::path>{dir.path()};
  startup.env = platform::fixed_environment({});
  auto adapter = make_system_kelm_adapter(std::move(startup));
  const auto editors = adapter->list_production_editors();
  ASSERT_EQ(editors.size(), 1U);
  EXPECT_EQ(editors[0].version, "2022.3.22f1");
  EXPECT_EQ(editors[0].path, editor.string());
  EXPECT_TRUE(adapter->select_production_editor(editors[0].path).has_value());
}

TEST(KelmAdapterFactoryTest, ReceiptReadersDefaultToTheSystemChecks) {
  KelmAdapterStartup startup;
  startup.warehouse_root = "/data/warehouse";
  startup.store_dir = std::filesystem::path("/elsewhere/kelm-production");
  auto adapter = make_system_kelm_adapter(std::move(startup));
  EXPECT_EQ(adapter->config().store_dir, std::filesystem::path("/elsewhere/kelm-production"));
  const KelmReceiptReaders& readers = adapter->config().receipt_readers;
  ASSERT_TRUE(readers.face_tracking && readers.recipe_inspection && readers.footprint && readers.texture_memory &&
              readers.outfit_removal);
  EXPECT_TRUE(readers.face_tracking(json::Value()).has_value());
  auto refused = readers.face_tracking(json::Value(std::string("not facts")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "telvo.kelm_production.receipt_invalid");

  orchestrator::PrefabCandidate candidate;
  candidate.footprint = orchestrator::CandidateFootprint{};
  candidate.footprint->meshes = 4097;
  auto footprint = readers.footprint(std::span<const orchestrator::PrefabCandidate>(&candidate, 1));
  ASSERT_FALSE(footprint.has_value());
  EXPECT_EQ(orchestrator::kelm_error_detail(footprint.error()), "Footprint evidence exceeds its contract.");
}

}  // namespace
}  // namespace telvo::kelm

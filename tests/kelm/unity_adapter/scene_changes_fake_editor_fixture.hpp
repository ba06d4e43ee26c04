// The fixture of the scene-change end-to-end tests: the production engine over the system's Kelm
// adapter, the fake Unity editor program installed where an editor is expected, a real library
// database holding an avatar package (with a creator's face-tracking menu script) and three
// outfit packages, and the saved-fit store as the engine's fit seam. Only the VPM backend, which
// would fetch listings online, is the engine tests' local stand-in.
#pragma once

#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/sha256.hpp"
#include "orchestrator/kelm_engine/assembly_plan.hpp"
#include "orchestrator/kelm_fits/saved_fits.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/process_runner.hpp"
#include "kelm/unity_adapter/adapter_factory.hpp"
#include "kelm/unity_adapter/kelm_adapter.hpp"
#include "support/built_programs.hpp"
#include "support/test_os.hpp"
#include "support/unity_package.hpp"
#include "kelm/unity_adapter/engine_fake_editor_fixture.hpp"
// The engine fixture brings the task runtime; keep it after the product headers.
#include "orchestrator/kelm_engine/kelm_engine_fixture.hpp"

namespace telvo::kelm::scene_changes_e2e {

namespace fs = std::filesystem;
namespace o = orchestrator;

using engine_e2e::add_asset;
using engine_e2e::Files;
using engine_e2e::LocalVpm;
inline std::string file_text(const fs::path& path) { return engine_e2e::read(path); }
inline void put_file(const fs::path& path, const std::string& text) { engine_e2e::write(path, text); }

class SceneChangesOnFakeEditor : public o::test::KelmEngineFixture {
 protected:
  static constexpr const char* kMenuPath = "Base Creator/Add Face Tracking";

  void SetUp() override {
    RuntimeFixture::SetUp();
    clock->set("2026-03-01T10:00:00.000Z");
    const fs::path editor = testing::install_fake_unity(dir / "editors" / "2022.3.22f1");

    auto opened = bdl_store::open_bdl_store(dir / "bdl" / "bdl.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    library_ = std::move(opened).value();
    avatar_ = add_package("Base", {{"Assets/Base/Base.prefab", "base prefab"},
                                   {"Assets/Base/Editor/FaceTrackingSetup.cs",
                                    std::string("public static class FaceTrackingSetup {\n  [MenuItem(\"") + kMenuPath +
                                        "\")]\n  static void Add() {}\n}\n"}});
    dress_ = add_package("Dress", {{"Assets/Dress/Dress.prefab", "dress prefab"}, {"Assets/Dress/Dress.mat", "dress"}});
    hat_ = add_package("Hat", {{"Assets/Hat/Hat.prefab", "hat prefab"}});
    shoes_ = add_package("Shoes", {{"Assets/Shoes/Shoes.prefab", "shoes prefab"}});

    KelmAdapterStartup startup;
    startup.warehouse_root = dir / "warehouse";
    startup.store_dir = dir / "kelm-production";
    startup.editor_roots = std::vector<fs::path>{dir / "editors"};
    startup.library = library_;
    startup.env = platform::fixed_environment({});
    startup.process_runner = engine_e2e::process_runner();
    KelmAdapterConfig config = make_system_kelm_adapter(std::move(startup))->config();
    config.open_vpm = [](const fs::path&) -> Result<std::unique_ptr<KelmVpmEnvironment>, core::AppErrorV1> {
      return std::unique_ptr<KelmVpmEnvironment>(std::make_unique<LocalVpm>());
    };
    system_adapter_ = std::make_shared<KelmAdapter>(std::move(config));
    o::KelmEngineSeams seams;
    seams.fits = std::make_shared<o::SavedFitServices>();
    service = std::make_unique<o::KelmProductionService>(dir / "kelm-production", system_adapter_, clock,
                                                         std::move(seams));
    start_task();
  }

  void TearDown() override {
    // An interactive editor that a failed test left running.
    for (const auto& entry : opened_) ::telvo::testing::kill_fake_editor(project(entry));
    KelmEngineFixture::TearDown();
  }

  // A package of `name`, recorded in the library as the original copy of an item; its source id.
  std::string add_package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& assets) {
    Files files;
    for (const auto& [pathname, content] : assets) {
      add_asset(files, core::sha256_hex(name + "|" + pathname).substr(0, 32), pathname, content);
    }
    const std::string file = name + ".unitypackage";
    const fs::path path = dir / "warehouse" / file;
    fs::create_directories(path.parent_path());
    telvo::testing::write_unity_package(path, files);
    constexpr const char* kAt = "2026-03-01T00:00:00.000Z";
    auto item = bdl_store::insert_warehouse_item(*library_, file, "downloaded_material", kAt);
    EXPECT_TRUE(item.has_value());
    const std::string bytes = file_text(path);
    const std::string sha = core::sha256_content_hash(bytes);
    EXPECT_TRUE(bdl_store::ensure_local_artifact(
                    *library_, {sha, static_cast<std::int64_t>(bytes.size()), file, std::nullopt, kAt})
                    .has_value());
    auto copy = bdl_store::insert_artifact_copy(*library_, item ? item->warehouse_item_id : std::string(), sha, file,
                                                path.string(), bdl_store::CopyRole::Original, kAt);
    EXPECT_TRUE(copy.has_value());
    return copy ? copy->copy_id : std::string();
  }

  fs::path project(const std::string& run) const { return dir / "kelm-production" / "projects" / run; }
  fs::path work_scene(const std::string& run) const { return project(run) / "Assets" / "TELVO" / "Production.unity"; }
  void scenario(const std::string& run, const std::string& json_text) const {
    put_file(project(run) / ".fake-unity" / "scenario.json", json_text);
  }

  o::OutfitSelection outfit(const std::string& source, const std::string& name) const {
    o::OutfitSelection selected;
    selected.source_id = source;
    selected.prefab_path = "Assets/" + name + "/" + name + ".prefab";
    selected.toggle_name = name;
    selected.active = true;
    return selected;
  }

  // A created and prepared line of the avatar and these outfit sources.
  void prepare(const std::string& run, const std::vector<std::string>& outfit_sources) {
    std::vector<o::SourceChoice> choices{{avatar_, o::SourceRole::avatar}};
    for (const std::string& source : outfit_sources) choices.push_back({source, o::SourceRole::outfit});
    ASSERT_EQ(o::test::outcome_text(
                  o::create_production_run(*service, run, choices, (dir / "editors" / "2022.3.22f1").string())),
              "ok");
    ASSERT_EQ(o::test::outcome_text(o::prepare_production_run(*service, run, task())), "ok");
    opened_.push_back(run);
  }

  // The reviewed plan of the selection, assembled; the plan as the user reviewed it.
  json::Value assemble(const std::string& run, const std::vector<o::OutfitSelection>& outfits) {
    const o::AssemblySelection selection{"Assets/Base/Base.prefab", outfits};
    auto plan = o::build_assembly_plan(*service, run, selection);
    EXPECT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
    if (!plan) return json::Value();
    EXPECT_TRUE(plan->get("canAssemble")->as_bool()) << json::to_compact_string(*plan);
    EXPECT_EQ(o::test::outcome_text(
                  o::assemble_run(*service, run, selection, plan->get("planDigest")->as_string(), false, task())),
              "ok");
    return std::move(*plan);
  }

  std::shared_ptr<bdl_store::BdlStore> library_;
  std::shared_ptr<KelmAdapter> system_adapter_;
  std::vector<std::string> opened_;
  std::string avatar_;
  std::string dress_;
  std::string hat_;
  std::string shoes_;
};

}  // namespace telvo::kelm::scene_changes_e2e

// The fixture of the end-to-end tests of the production engine over the system's Kelm adapter and
// the fake Unity editor program: a real library database holding an avatar and an outfit package,
// the fake installed where an editor is expected, the system adapter with a VPM backend that needs
// no network (the system one fetches listings online), and the engine's service over a store in
// the test's folder. `set_up_at` can also build it over the folder of another test process, whose
// library and store it then shares.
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
#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "kelm/unity_adapter/adapter_factory.hpp"
#include "kelm/unity_adapter/kelm_adapter.hpp"
#include "kelm/unity_adapter/open_job.hpp"
#include "orchestrator/kelm_engine/assembly_plan.hpp"
#include "orchestrator/kelm_production/release_store.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/process_runner.hpp"
#include "support/built_programs.hpp"
#include "support/job_process_runner.hpp"
#include "support/local_vpm_environment.hpp"
#include "support/test_os.hpp"
#include "support/unity_package.hpp"
// The engine fixture brings the task runtime; keep it after the product headers.
#include "orchestrator/kelm_engine/kelm_engine_fixture.hpp"

namespace telvo::kelm::engine_e2e {

namespace fs = std::filesystem;
namespace o = orchestrator;
using Files = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kNow = "2026-03-01T00:00:00.000Z";
inline constexpr const char* kLine = "line-1";

// Through the file layer, which lets a writer replace the file while it is read: on Windows a
// stream opened here would make another process's rename onto it fail. "" when it cannot be read.
inline std::string read(const fs::path& path) {
  auto text = core::read_file(path, std::uint64_t{1} << 30);
  return text ? std::move(*text) : std::string();
}

inline void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

using LocalVpm = telvo::testing::LocalVpmEnvironment;

inline std::shared_ptr<platform::ProcessRunner> process_runner() {
  return telvo::testing::job_process_runner();
}

// The system's start of the interactive editor, once more when Wine failed to start it
// (support/test_os.hpp), as the process runner starts a batch run once more.
inline Result<void, std::string> start_interactive_editor(const fs::path& editor, const fs::path& project) {
  auto started = launch_interactive_editor(editor, project);
  if (!started && telvo::testing::is_wine_start_failure(started.error())) {
    return launch_interactive_editor(editor, project);
  }
  return started;
}

inline std::string guid(char c) { return std::string(32, c); }

inline void add_asset(Files& files, const std::string& id, const std::string& pathname, const std::string& content) {
  files.emplace_back(id + "/pathname", pathname);
  files.emplace_back(id + "/asset.meta", "fileFormatVersion: 2\nguid: " + id + "\n");
  files.emplace_back(id + "/asset", content);
}

class EngineWithFakeEditor : public o::test::KelmEngineFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    set_up_at(dir.path(), true);
  }
  // The library, editor and store under `root`; `populate` installs the fake editor and fills the
  // library, otherwise another process did.
  void set_up_at(const fs::path& root, bool populate) {
    root_ = root;
    clock->set("2026-03-01T10:00:00.000Z");
    const fs::path install_folder = root_ / "editors" / "2022.3.22f1";
    editor_ = populate ? testing::install_fake_unity(install_folder)
                       : install_folder / "Editor" / testing::program_file_name("Unity");

    auto opened = bdl_store::open_bdl_store(root_ / "bdl" / "bdl.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    library_ = std::move(opened).value();
    if (populate) {
      avatar_source_ = add_package("Base.unitypackage", avatar_package());
      outfit_source_ = add_package("Dress.unitypackage", outfit_package());
    }

    KelmAdapterStartup startup;
    startup.warehouse_root = root_ / "warehouse";
    startup.store_dir = root_ / "kelm-production";
    startup.editor_roots = std::vector<fs::path>{root_ / "editors"};
    startup.library = library_;
    startup.env = platform::fixed_environment({});
    startup.process_runner = process_runner();
    adjust_startup(startup);
    auto system = make_system_kelm_adapter(std::move(startup));
    // The system adapter as it is, with the VPM backend that needs no network and the editor
    // starts that outlast Wine's failed ones.
    KelmAdapterConfig config = system->config();
    config.open_vpm = [](const fs::path&) -> Result<std::unique_ptr<KelmVpmEnvironment>, core::AppErrorV1> {
      return std::unique_ptr<KelmVpmEnvironment>(std::make_unique<LocalVpm>());
    };
    config.launch_editor = start_interactive_editor;
    adjust_config(config);
    system_adapter_ = std::make_shared<KelmAdapter>(std::move(config));
    service = std::make_unique<o::KelmProductionService>(root_ / "kelm-production", system_adapter_, clock);
    start_task();
  }
  // What a derived fixture changes of the system adapter's start-up inputs, then of its
  // configuration.
  virtual void adjust_startup(KelmAdapterStartup&) {}
  virtual void adjust_config(KelmAdapterConfig&) {}
  // The packages' members (asset id -> pathname, meta, content).
  virtual Files avatar_package() const {
    Files avatar;
    add_asset(avatar, guid('a'), "Assets/Base/Base.prefab", "base prefab");
    return avatar;
  }
  virtual Files outfit_package() const {
    Files outfit;
    add_asset(outfit, guid('b'), "Assets/Dress/Dress.prefab", "dress prefab");
    add_asset(outfit, guid('c'), "Assets/Dress/Dress.mat", "dress material");
    return outfit;
  }
  void TearDown() override {
    // An interactive editor that a failed test left running.
    ::telvo::testing::kill_fake_editor(project());
    KelmEngineFixture::TearDown();
  }

  // A package file in the warehouse, recorded as the original copy of a library item.
  std::string add_package(const std::string& name, const Files& files) {
    const fs::path path = root_ / "warehouse" / name;
    fs::create_directories(path.parent_path());
    telvo::testing::write_unity_package(path, files);
    auto item = bdl_store::insert_warehouse_item(*library_, name, "downloaded_material", kNow);
    EXPECT_TRUE(item.has_value());
    const std::string bytes = read(path);
    const std::string sha = core::sha256_content_hash(bytes);
    bdl_store::LocalArtifactSighting sighting{sha, static_cast<std::int64_t>(bytes.size()), name, std::nullopt, kNow};
    EXPECT_TRUE(bdl_store::ensure_local_artifact(*library_, sighting).has_value());
    auto copy = bdl_store::insert_artifact_copy(*library_, item->warehouse_item_id, sha, name, path.string(),
                                                bdl_store::CopyRole::Original, kNow);
    EXPECT_TRUE(copy.has_value());
    return copy ? copy->copy_id : std::string();
  }

  void scenario(const std::string& json_text) const { write(project() / ".fake-unity" / "scenario.json", json_text); }
  o::ReleaseRecord release_record() {
    auto record = o::load_release_record(service->root(), kLine);
    EXPECT_TRUE(record.has_value()) << o::test::outcome_text(record);
    return record ? std::move(*record) : o::ReleaseRecord{};
  }

  fs::path project() const { return root_ / "kelm-production" / "projects" / kLine; }

  o::AssemblySelection dress_selection() const {
    o::OutfitSelection dress;
    dress.source_id = outfit_source_;
    dress.prefab_path = "Assets/Dress/Dress.prefab";
    dress.toggle_name = "Dress";
    dress.active = true;
    return o::AssemblySelection{"Assets/Base/Base.prefab", {dress}};
  }

  // A created and prepared line.
  void prepare() {
    const std::vector<o::SourceChoice> choices{{avatar_source_, o::SourceRole::avatar},
                                               {outfit_source_, o::SourceRole::outfit}};
    ASSERT_EQ(o::test::outcome_text(o::create_production_run(*service, kLine, choices,
                                                             (root_ / "editors" / "2022.3.22f1").string())),
              "ok");
    ASSERT_EQ(o::test::outcome_text(o::prepare_production_run(*service, kLine, task())), "ok");
  }
  // The reviewed plan of the selection, assembled.
  void assemble(const o::AssemblySelection& selection) {
    auto plan = o::build_assembly_plan(*service, kLine, selection);
    ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
    ASSERT_TRUE(plan->get("canAssemble")->as_bool()) << json::to_compact_string(*plan);
    const std::string digest = plan->get("planDigest")->as_string();
    ASSERT_EQ(o::test::outcome_text(o::assemble_run(*service, kLine, selection, digest, false, task())), "ok");
  }

  fs::path root_;
  fs::path editor_;
  std::shared_ptr<bdl_store::BdlStore> library_;
  std::shared_ptr<KelmAdapter> system_adapter_;
  std::string avatar_source_;
  std::string outfit_source_;
};

}  // namespace telvo::kelm::engine_e2e

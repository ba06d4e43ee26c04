// Deleting a production line on a temporary store: links are removed as links, read-only
// content does not stop the removal, record files go by their exact prefix.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "orchestrator/kelm_engine/optimizer_flow.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_fits/fit_files.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/line_deletion.hpp"
#include "orchestrator/kelm_recipe/recipe_store_failure.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"
#include "orchestrator/kelm_production_fakes.hpp"
#include "support/fake_clock.hpp"
#include "support/folder_tree.hpp"
#include "support/power_loss.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::orchestrator {
namespace line_deletion_test {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class LineDeletion : public ::testing::Test {
 protected:
  telvo::testing::TempDir dir;
  std::shared_ptr<testing::FakeKelmUnityAdapter> adapter = std::make_shared<testing::FakeKelmUnityAdapter>();
  std::shared_ptr<telvo::testing::FakeClock> clock = std::make_shared<telvo::testing::FakeClock>();
  std::unique_ptr<KelmProductionService> service;
  fs::path store;
  fs::path outside;

  void SetUp() override {
    store = dir / "kelm";
    outside = dir / "outside";
    write(outside / "keep.txt");
    service = std::make_unique<KelmProductionService>(store, adapter, clock);
  }

  void make_line(const std::string& id) {
    ProductionRun run;
    run.schema_version = "0.1";
    run.created_at = "2026-01-01T00:00:00.000Z";
    run.run_id = id;
    run.phase = "ready";
    run.project_root = production_project_root(*service, id);
    ASSERT_TRUE(save_production_run(*service, run).has_value());
  }
};

// A deleted line is gone after a power loss at the answer: the folders its removals changed are
// on the disk, and its run record never outlives its project.
TEST_F(LineDeletion, StaysDeletedAfterAPowerLoss) {
  make_line("n3-a");
  make_line("n3-b");
  const fs::path project = store / "projects" / "n3-a";
  write(project / "Assets" / "a.prefab");
  write(store / "releases" / "n3-a.json");
  write(store / "records" / "n3-a-1.json");
  write(store / "stills" / "n3-a" / "front.png");

  telvo::testing::PowerLossRecorder recorder(dir.path());
  const auto deleted = delete_production_run(*service, "n3-a");
  ASSERT_TRUE(deleted.has_value()) << kelm_error_detail(deleted.error());
  recorder.apply_worst_power_loss();

  for (const fs::path& gone : {store / "runs" / "n3-a.json", project, store / "releases" / "n3-a.json",
                               store / "records" / "n3-a-1.json", store / "stills" / "n3-a"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone << "\n" << recorder.log();
  }
  EXPECT_TRUE(fs::exists(store / "runs" / "n3-b.json"));
  auto listed = list_production_runs(*service);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().run_id, "n3-b");
}

TEST_F(LineDeletion, RemovesEverythingOfTheLineAndNothingOutside) {
  make_line("n3-a");
  make_line("n3-ab");
  const fs::path project = store / "projects" / "n3-a";
  write(project / "Assets" / "locked.txt");
  fs::permissions(project / "Assets" / "locked.txt", fs::perms::owner_read);
  fs::permissions(project / "Assets", fs::perms::owner_read | fs::perms::owner_exec);
  write(store / "releases" / "n3-a.json");
  write(store / "records" / "n3-a-1.json");
  write(store / "records" / "n3-ab.json");       // another character than "-" after the id
  fs::create_directories(store / "records" / "n3-a-folder");
  write(store / "stills" / "n3-a" / "front.png");

  const auto deleted = delete_production_run(*service, "n3-a");
  ASSERT_TRUE(deleted.has_value()) << kelm_error_detail(deleted.error());
  EXPECT_FALSE(fs::exists(fs::symlink_status(project)));
  EXPECT_FALSE(fs::exists(store / "releases" / "n3-a.json"));
  EXPECT_FALSE(fs::exists(store / "records" / "n3-a-1.json"));
  EXPECT_TRUE(fs::exists(store / "records" / "n3-ab.json"));
  EXPECT_TRUE(fs::exists(store / "records" / "n3-a-folder"));
  EXPECT_FALSE(fs::exists(store / "stills" / "n3-a"));
  EXPECT_FALSE(fs::exists(store / "runs" / "n3-a.json"));
  EXPECT_TRUE(fs::exists(store / "runs" / "n3-ab.json"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // The second time the loader refuses.
  EXPECT_EQ(delete_production_run(*service, "n3-a").error().code, "telvo.kelm_production.run_not_found");

  // Links inside the line's folders go with them; what they point at stays.
  TELVO_SKIP_WITHOUT_SYMLINKS();
  make_line("n3-a");
  fs::create_directories(project);
  fs::create_directory_symlink(outside, project / "link-out");
  fs::create_directories(store / "stills" / "n3-a");
  fs::create_symlink(outside / "keep.txt", store / "stills" / "n3-a" / "link.png");
  ASSERT_TRUE(delete_production_run(*service, "n3-a").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(project)));
  EXPECT_FALSE(fs::exists(store / "stills" / "n3-a"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(LineDeletion, AProjectFolderThatIsALinkIsRemovedAsALink) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  make_line("n3-a");
  fs::create_directories(store / "projects");
  fs::create_directory_symlink(outside, store / "projects" / "n3-a");
  ASSERT_TRUE(delete_production_run(*service, "n3-a").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(store / "projects" / "n3-a")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(LineDeletion, MissingProjectIsSkippedAndAnOpenProjectRefused) {
  make_line("n3-a");
  adapter->locked = true;
  const auto refused = delete_production_run(*service, "n3-a");
  EXPECT_EQ(refused.error().code, "telvo.kelm_production.project_open");
  EXPECT_TRUE(fs::exists(store / "runs" / "n3-a.json"));
  adapter->locked = false;
  EXPECT_TRUE(delete_production_run(*service, "n3-a").has_value());
}

// A link planted among the line's files (its stills, removed after its project, or one of its
// records): removed as a link where the system reaches a link as itself, refused where it does not
// (Wine's Unix links, one to a file looking like that file), and then found before anything goes,
// so the line stays whole. What it names stays either way.
TEST_F(LineDeletion, ALinkTheRemovalRefusesLeavesTheLineWhole) {
  const fs::path project = store / "projects" / "n3-a";
  const fs::path stills = store / "stills" / "n3-a";
  const struct {
    const char* name;
    fs::path link;
    bool to_a_file;
  } cases[] = {
      {"a link to a folder in the stills", stills / "out", false},
      {"a link to a file in the stills", stills / "keep.png", true},
      {"a link to a file as a record", store / "records" / "n3-a-9.json", true},
  };
  std::string not_made;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_line("n3-a");
    write(project / "Assets" / "a.txt");
    write(stills / "front.png");
    write(store / "records" / "n3-a-1.json");
    fs::create_directories(c.link.parent_path());
    const bool made = c.to_a_file ? telvo::testing::make_file_link(c.link, outside / "keep.txt")
                                  : telvo::testing::make_folder_link(c.link, outside);
    if (!made) {
      not_made += std::string(not_made.empty() ? "" : "; ") + c.name;
      fs::remove_all(store);
      continue;
    }
    const auto deleted = delete_production_run(*service, "n3-a");
    if (deleted) {
      // A link that is seen as a link among the records is no record file: it stays.
      EXPECT_FALSE(fs::exists(fs::symlink_status(project)));
      EXPECT_FALSE(fs::exists(fs::symlink_status(stills)));
      EXPECT_FALSE(fs::exists(store / "records" / "n3-a-1.json"));
      EXPECT_FALSE(fs::exists(store / "runs" / "n3-a.json"));
    } else {
      EXPECT_EQ(deleted.error().code, "telvo.kelm_production.delete_failed") << kelm_error_detail(deleted.error());
      EXPECT_TRUE(fs::exists(project / "Assets" / "a.txt"));
      EXPECT_TRUE(fs::exists(stills / "front.png"));
      EXPECT_TRUE(fs::exists(store / "records" / "n3-a-1.json"));
      EXPECT_TRUE(fs::exists(store / "runs" / "n3-a.json"));
    }
    telvo::testing::remove_link(c.link);
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    fs::remove_all(store);
  }
  if (!not_made.empty()) GTEST_SKIP() << "this system makes no link here for " << not_made;
}

// A folder of the store, or the store itself, planted as a link to a folder outside: the store
// refuses with its error and nothing outside is written or removed.
TEST_F(LineDeletion, LinkedStoreFoldersAreRefused) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  using Act = std::function<Result<void, core::AppErrorV1>()>;
  auto line = [](const std::string& id, const fs::path& root) {
    ProductionRun run;
    run.schema_version = "0.1";
    run.created_at = "2026-01-01T00:00:00.000Z";
    run.run_id = id;
    run.phase = "ready";
    run.project_root = root / "projects" / id;
    return run;
  };
  const Act remove_line = [&] { return delete_production_run(*service, "n3-a"); };
  const SavedRecipeStore recipes{store, [] { return std::string("t"); }};
  StoredFit fit;
  fit.schema_version = "0.1";
  fit.fit_id = "fit-2";
  struct Case {
    std::string link;  // empty: the store itself
    std::string act;
    Act run;
    std::string code;
  };
  const std::string store_failed = "telvo.kelm_production.store_failed";
  const Case cases[] = {
      {"", "delete", remove_line, store_failed},
      {"runs", "delete", remove_line, store_failed},
      {"runs", "save", [&] { return save_production_run(*service, line("n3-b", store)); }, store_failed},
      {"projects", "delete", remove_line, store_failed},
      {"projects", "load",
       [&]() -> Result<void, core::AppErrorV1> {
         auto loaded = service->load_production_run("n3-a");
         if (!loaded) return unexpected(std::move(loaded).error());
         return {};
       },
       store_failed},
      {"releases", "delete", remove_line, store_failed},
      {"records", "delete", remove_line, store_failed},
      {"records", "copy", [&] { return write_run_record_copy(*service, line("n3-a", store), "n3-a-2", false); },
       store_failed},
      {"stills", "delete", remove_line, store_failed},
      {"fits", "save", [&] { return write_stored_fit_file(store, fit); }, store_failed},
      {"recipes-v04", "save",
       [&]() -> Result<void, core::AppErrorV1> {
         auto saved = save_stored_recipe_document(saved_recipe_documents(recipes), "recipe-1",
                                                  json::parse_json_value_text("{}").value(), 1);
         if (!saved) return unexpected(build_kelm_store_failed_from_recipe_store_error(std::move(saved).error()));
         return {};
       },
       store_failed},
      {"recipe-origins", "write", [&] { return write_recipe_origin(recipes, "recipe-1", RecipeOrigin{}); },
       "telvo.kelm_production.recipe_store_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link + " " + c.act);
    fs::remove_all(store);
    fs::remove_all(outside);
    make_line("n3-a");
    write(store / "projects" / "n3-a" / "Assets" / "a.txt");
    write(store / "releases" / "n3-a.json");
    write(store / "records" / "n3-a-1.json");
    write(store / "stills" / "n3-a" / "front.png");
    write(store / "fits" / "fit-1.json");
    write(store / "recipes-v04" / "recipe-1.json", R"({"recipe":{},"revision":1,"updatedAt":"t"})");
    write(store / "recipe-origins" / "recipe-1.json");
    const fs::path planted = c.link.empty() ? store : store / c.link;
    const fs::path target = outside / (c.link.empty() ? "kelm" : c.link);
    fs::create_directories(outside);
    fs::rename(planted, target);
    fs::create_directory_symlink(target, planted);
    const std::string before = telvo::testing::folder_tree_text(outside);
    const auto done = c.run();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().code, c.code) << kelm_error_detail(done.error());
    EXPECT_EQ(telvo::testing::folder_tree_text(outside), before);
  }
}

}  // namespace line_deletion_test
}  // namespace telvo::orchestrator

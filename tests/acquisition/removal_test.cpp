// Removals of stored files: the checks of the removal task, planning and its hash, references of
// drafts, selection status, and the commands end to end through a real task runtime.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/library_views/removal_commands.hpp"
#include "acquisition/library_views/removal_execution.hpp"
#include "acquisition/library_views/removal_planning.hpp"
#include "acquisition/recipe_drafts/recipe_drafts.hpp"
#include "acquisition/recipe_drafts/selection_status.hpp"
#include "acquisition/recipe_drafts/stored_recipe_sources.hpp"
#include "bdl_store/library_evidence.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "support/fake_clock.hpp"
#include "support/power_loss.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "zip_test_support.hpp"
#include "support/named_methods.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

class RemovalRecordingTask final : public WarehouseTaskContext {
 public:
  void record_progress(json::Value payload) override { events.push_back(std::move(payload)); }
  bool cancellation_requested() override { return cancel_after >= 0 && static_cast<int>(events.size()) >= cancel_after; }
  void flag_warnings() override { warned = true; }
  std::vector<json::Value> events;
  int cancel_after = -1;
  bool warned = false;
};

json::Value parse_removal_json(const std::string& text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

std::string text(const json::Value& v) { return json::to_compact_string(v); }

class RemovalTest : public ArchiveStoreFixture {
 protected:
  void SetUp() override {
    ArchiveStoreFixture::SetUp();
    auto tasks = orchestrator::open_task_store(dir_ / "tasks.db");
    ASSERT_TRUE(tasks.has_value());
    tasks_ = *tasks;
    auto runtime = orchestrator::open_task_runtime(tasks_, clock_, ids_);
    ASSERT_TRUE(runtime.has_value());
    runtime_ = *runtime;
    context_.warehouse_root = root_;
    context_.task_store = tasks_;
    context_.task_runtime = runtime_;
    context_.library = store_;
    context_.locks = &locks_;
    drafts_ = new_recipe_draft_store(dir_ / "drafts", clock_);
    context_.references.drafts = std::make_shared<StoredDraftDocumentSource>(drafts_);
  }

  PlannedFile planned(const bdl_store::ArtifactCopy& copy) {
    const auto rows = bdl_store::list_library_copies(*store_);
    EXPECT_TRUE(rows.has_value());
    for (const auto& row : *rows) {
      if (row.copy.copy_id() != copy.copy_id) continue;
      return PlannedFile{std::string(row.copy.copy_id()), std::string(row.copy.warehouse_item_id()),
                         std::string(row.copy.relative_path()), "original", std::string(row.copy.artifact_sha256()),
                         row.size_bytes, "present", false, std::string(row.copy.stored_path()), {},
                         {std::string(row.copy.copy_id())}};
    }
    ADD_FAILURE() << "no copy " << copy.copy_id;
    return {};
  }

  RemovalTaskInput input(std::vector<PlannedFile> files) {
    RemovalTaskInput in;
    in.task_id = "task-1";
    in.managed_root = root_;
    in.files = std::move(files);
    in.library = store_;
    in.locks = &locks_;
    return in;
  }

  json::Value call(std::string_view method, const std::string& params) {
    auto answer =
        handle_library_removal_request(telvo::test::removal_method(method), parse_removal_json(params), context_);
    EXPECT_TRUE(answer.has_value()) << method << ": " << (answer ? "" : answer.error());
    return answer ? std::move(*answer) : json::Value();
  }
  std::string refusal(std::string_view method, const std::string& params) {
    auto answer =
        handle_library_removal_request(telvo::test::removal_method(method), parse_removal_json(params), context_);
    return answer ? "answered " + text(*answer) : answer.error();
  }
  orchestrator::TaskState wait_for_end(const std::string& task_id) {
    for (int i = 0; i < 500; ++i) {
      auto task = tasks_->load_task(task_id);
      if (task && *task && orchestrator::is_terminal_state((*task)->state)) return (*task)->state;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "task did not end";
    return orchestrator::TaskState::running;
  }
  // A stored draft: `id` names the file and the draft, `selections` is the JSON array's inside.
  void write_draft(const std::string& id, const std::string& title, const std::string& selections,
                   std::uint64_t revision) {
    fs::create_directories(dir_ / "drafts");
    write_bytes(dir_ / "drafts" / (id + ".json"),
                R"({"recipe":{"schemaVersion":"0.1","kind":"selection_draft","draftId":")" + id + R"(","title":")" +
                    title + R"(","createdAt":"t","selections":[)" + selections + R"(]},"revision":)" +
                    std::to_string(revision) + R"(,"updatedAt":"t"})");
  }

  std::shared_ptr<telvo::testing::FakeClock> clock_ = std::make_shared<telvo::testing::FakeClock>();
  std::shared_ptr<telvo::testing::FakeTaskIdGenerator> ids_ =
      std::make_shared<telvo::testing::FakeTaskIdGenerator>();
  std::shared_ptr<orchestrator::SqliteTaskStore> tasks_;
  std::shared_ptr<orchestrator::TaskRuntime> runtime_;
  LibraryMaintenanceLocks locks_;
  std::shared_ptr<RecipeDraftStore> drafts_;
  LibraryMaintenanceContext context_;
};

TEST_F(RemovalTest, ChecksBeforeEachDeletion) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& file, const bdl_store::ArtifactCopy& copy)> change;
    std::string outcome;
    bool file_stays;
    telvo::testing::Plant plants = telvo::testing::Plant::nothing;
  };
  fs::create_directories(dir_ / "outside");
  const std::vector<Case> cases = {
      {"intact", [](const fs::path&, const auto&) {}, "removed", false},
      {"deleted by hand", [](const fs::path& f, const auto&) { fs::remove(f); }, "already_missing",
       false},
      {"same size, other content", [](const fs::path& f, const auto&) { write_bytes(f, "XXXXX"); },
       "file_changed", true},
      {"other size", [](const fs::path& f, const auto&) { write_bytes(f, "alpha!"); },
       "file_changed", true},
      {"a folder",
       [](const fs::path& f, const auto&) {
         fs::remove(f);
         fs::create_directory(f);
       },
       "file_changed", true},
      {"a link to an equal file",
       [this](const fs::path& f, const auto&) {
         write_bytes(item_dir_ / "twin", "alpha");
         fs::remove(f);
         fs::create_symlink(item_dir_ / "twin", f);
       },
       "file_changed", true, telvo::testing::Plant::link},
      {"a fifo",
       [](const fs::path& f, const auto&) {
         fs::remove(f);
         telvo::testing::make_special_file(f, telvo::testing::SpecialFile::Fifo);
       },
       "file_changed", true, telvo::testing::Plant::fifo},
      {"row gone",
       [this](const fs::path&, const bdl_store::ArtifactCopy& c) {
         exec("DELETE FROM artifact_copies WHERE copy_id = '" + c.copy_id + "'");
       },
       "copy_changed", true},
      {"another row names the file with another digest",
       [this](const fs::path& f, const bdl_store::ArtifactCopy&) {
         write_bytes(item_dir_ / "other.bin", "other!");
         const auto other = record_copy("other.bin");
         exec("UPDATE artifact_copies SET stored_path = '" + f.string() + "' WHERE copy_id = '" +
              other.copy_id + "'");
       },
       "copy_changed", true},
  };
  int n = 0;
  telvo::testing::CasesNotRun not_run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!not_run.can_run(c.name, c.plants)) continue;
    const std::string name = "f" + std::to_string(n++) + ".zip";
    write_bytes(item_dir_ / name, "alpha");
    const auto copy = record_copy(name);
    const PlannedFile file = planned(copy);
    c.change(item_dir_ / name, copy);
    RemovalRecordingTask task;
    const auto outcome = run_removal_task(input({file}), task);
    ASSERT_EQ(task.events.size(), 1u);
    const bool effective = c.outcome == "removed" || c.outcome == "already_missing";
    const std::string expected =
        R"({"operation":"library.removeFiles","copyId":")" + file.copy_id + R"(","phase":)" +
        (effective ? "\"" + c.outcome + "\",\"errorCode\":null}" : "\"failed\",\"errorCode\":\"" + c.outcome + "\"}");
    EXPECT_EQ(text(task.events[0]), expected);
    EXPECT_EQ(fs::exists(fs::symlink_status(item_dir_ / name)), c.file_stays);
    if (effective) {
      ASSERT_TRUE(outcome.has_value());
      EXPECT_EQ(text(**outcome), R"({"operation":"library.removeFiles","effectiveCount":1,"failedCount":0})");
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().code, "telvo.library.removal_failed");
      EXPECT_EQ(outcome.error().correlation_id, "task-1");
    }
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(RemovalTest, FileEditedDuringHashingIsKept) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  write_bytes(item_dir_ / "b.zip", "beta");
  const PlannedFile a = planned(record_copy("a.zip"));
  const PlannedFile b = planned(record_copy("b.zip"));
  auto in = input({a, b});
  in.after_hash = [&](const PlannedFile& f) {
    if (f.copy_id == b.copy_id) {
      fs::last_write_time(f.stored_path, fs::last_write_time(f.stored_path) + std::chrono::seconds(3));
    }
  };
  RemovalRecordingTask task;
  const auto outcome = run_removal_task(in, task);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(text(**outcome), R"({"operation":"library.removeFiles","effectiveCount":1,"failedCount":1})");
  EXPECT_TRUE(task.warned);
  EXPECT_TRUE(fs::exists(b.stored_path));
  EXPECT_FALSE(fs::exists(a.stored_path));
}

TEST_F(RemovalTest, OutsideTheRootThroughALinkedFolder) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  fs::create_directories(dir_ / "outside");
  write_bytes(dir_ / "outside" / "a.zip", "alpha");
  fs::create_directory_symlink(dir_ / "outside", item_dir_ / "sub");
  const PlannedFile file = planned(record_copy("sub/a.zip"));
  RemovalRecordingTask task;
  (void)run_removal_task(input({file}), task);
  ASSERT_EQ(task.events.size(), 1u);
  EXPECT_EQ(task.events[0].as_object().find("errorCode")->as_string(), "outside_managed_root");
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "a.zip"));
}

// Files reported removed stay removed after a power loss at the task's answer.
TEST_F(RemovalTest, RemovedFilesStayRemovedAfterAPowerLoss) {
  std::vector<PlannedFile> files;
  for (int i = 0; i < 2; ++i) {
    write_bytes(item_dir_ / ("p" + std::to_string(i)), "x");
    files.push_back(planned(record_copy("p" + std::to_string(i))));
  }
  write_bytes(item_dir_ / "kept", "k");
  RemovalRecordingTask task;
  telvo::testing::PowerLossRecorder recorder(root_);
  const auto outcome = run_removal_task(input(files), task);
  ASSERT_TRUE(outcome.has_value());
  recorder.apply_worst_power_loss();
  for (const PlannedFile& file : files) EXPECT_FALSE(fs::exists(file.stored_path)) << recorder.log();
  EXPECT_TRUE(fs::exists(item_dir_ / "kept"));
}

TEST_F(RemovalTest, CancelledTaskStopsBetweenFiles) {
  std::vector<PlannedFile> files;
  for (int i = 0; i < 3; ++i) {
    write_bytes(item_dir_ / ("c" + std::to_string(i)), "x");
    files.push_back(planned(record_copy("c" + std::to_string(i))));
  }
  RemovalRecordingTask task;
  task.cancel_after = 1;
  const auto outcome = run_removal_task(input(files), task);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(task.events.size(), 1u);
  EXPECT_TRUE(fs::exists(files[1].stored_path));
}

TEST_F(RemovalTest, PreviewPlansGroupsAndHashes) {
  write_bytes(item_dir_ / "b.zip", "beta");
  write_bytes(item_dir_ / "a.zip", "alpha");
  const auto b = record_copy("b.zip");
  const auto a = record_copy("a.zip");
  const std::string params = R"({"schemaVersion":"0.1","target":{"kind":"entry","id":")" + item_id_ + "\"}}";
  const json::Value first = call("library.removalPreview", params);
  const auto& files = first.as_object().find("files")->as_array();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_LT(files[0].as_object().find("copyId")->as_string(), files[1].as_object().find("copyId")->as_string());
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "target", "previewHash", "files", "references",
                                            "referenceCoverage", "unresolvedRecipeAssets"}));
  EXPECT_EQ(first.as_object().find("referenceCoverage")->as_string(), "drafts_only");
  // Unchanged library: same hash. A file deleted on disk: another one.
  EXPECT_EQ(text(call("library.removalPreview", params)), text(first));
  fs::remove(item_dir_ / "a.zip");
  const json::Value second = call("library.removalPreview", params);
  EXPECT_NE(text(*second.as_object().find("previewHash")), text(*first.as_object().find("previewHash")));

  struct Refusal {
    std::string params;
    std::string code;
  };
  const std::vector<Refusal> refusals = {
      {R"({"schemaVersion":"0.1","target":{"kind":"entry","id":"whi-none"}})", "target_not_found"},
      {R"({"schemaVersion":"0.1","target":{"kind":"product","id":"booth:77"}})", "target_not_found"},
      {R"({"schemaVersion":"0.1 ","target":{"kind":"entry","id":"x"}})", "invalid_params"},
      {R"({"schemaVersion":"0.1","target":{"kind":"entry","id":"x"},"copyIds":null})", "invalid_params"},
      {R"({"schemaVersion":"0.1","target":{"kind":"entry","id":"x"},"copyIds":[]})", "invalid_params"},
      {R"({"schemaVersion":"0.1","target":{"kind":"entry","id":"x"},"extra":1})", "invalid_params"},
      {R"({"schemaVersion":"0.1","target":{"kind":"entry","id":")" + item_id_ +
           R"("},"copyIds":["c-elsewhere"]})", "copy_not_found"},
  };
  for (const auto& r : refusals) EXPECT_EQ(refusal("library.removalPreview", r.params), r.code) << r.params;
  (void)a;
  (void)b;
}

TEST_F(RemovalTest, DraftReferencesAndSelectionStatus) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  fs::create_directories(item_dir_ / "copy");
  write_bytes(item_dir_ / "copy" / "a.zip", "alpha");
  const auto a = record_copy("a.zip");
  const auto twin = record_copy("copy/a.zip");
  const std::string selection = R"({"identity":")" + content_hash("alpha") + R"(","displayName":"A","source":"local"})";
  write_draft("recipe-draft-1", "Draft", selection + R"(,{"identity":"booth:4","displayName":"B","source":"cloud"})", 3);
  write_draft("recipe-draft-2", "Other", "", 1);

  const std::string one = R"({"schemaVersion":"0.1","target":{"kind":"entry","id":")" + item_id_ +
                          R"("},"copyIds":[")" + a.copy_id + "\"]}";
  json::Value preview = call("library.removalPreview", one);
  EXPECT_EQ(text(*preview.as_object().find("references")),
            R"([{"kind":"draft","id":"recipe-draft-1","title":"Draft","revision":3,"copyIds":[")" + a.copy_id +
                R"("],"missingAfterRemoval":false}])");
  fs::remove(item_dir_ / "copy" / "a.zip");  // the other copy is gone: nothing is left after removal
  preview = call("library.removalPreview", one);
  EXPECT_TRUE(preview.as_object().find("references")->as_array()[0].as_object().find("missingAfterRemoval")->as_bool());

  auto status = handle_recipe_draft_selection_status(
      *store_, root_, *drafts_, parse_removal_json(R"({"schemaVersion":"0.1","draftId":"recipe-draft-1"})"));
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(text(*status),
            R"({"schemaVersion":"0.1","draftId":"recipe-draft-1","revision":3,"items":[)"
            R"({"index":0,"storedCopies":2,"presentCopies":1,"state":"present"},)"
            R"({"index":1,"storedCopies":0,"presentCopies":0,"state":"not_stored"}]})");
  auto missing = handle_recipe_draft_selection_status(
      *store_, root_, *drafts_, parse_removal_json(R"({"schemaVersion":"0.1","draftId":"recipe-draft-9"})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "draft_not_found");
  (void)twin;
}

// The checks read drafts through the draft store: every draft it lists counts, and a file in its
// folder that it cannot read as a draft fails the check instead of being passed over.
TEST_F(RemovalTest, DraftsAreReadAsTheDraftStoreReadsThem) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  const auto a = record_copy("a.zip");
  const std::string uses_a = R"({"identity":")" + content_hash("alpha") + R"(","displayName":"A","source":"local"})";
  const std::string one = R"({"schemaVersion":"0.1","target":{"kind":"entry","id":")" + item_id_ +
                          R"("},"copyIds":[")" + a.copy_id + "\"]}";

  // A draft under a document id of another form than new drafts get (as a migration keeps it),
  // in the document store's indented form.
  fs::create_directories(dir_ / "drafts");
  write_bytes(dir_ / "drafts" / "legacy_7.json",
              "{\n  \"recipe\": {\n    \"schemaVersion\": \"0.1\",\n    \"kind\": \"selection_draft\",\n"
              "    \"draftId\": \"legacy_7\",\n    \"title\": \"Kept\",\n    \"createdAt\": \"t\",\n"
              "    \"selections\": [" + uses_a + "]\n  },\n  \"revision\": 2,\n  \"updatedAt\": \"t\"\n}");
  json::Value preview = call("library.removalPreview", one);
  EXPECT_EQ(text(*preview.get("references")), R"([{"kind":"draft","id":"legacy_7","title":"Kept","revision":2,"copyIds":[")" +
                                                  a.copy_id + R"("],"missingAfterRemoval":true}])");
  auto status = handle_recipe_draft_selection_status(*store_, root_, *drafts_,
                                                     parse_removal_json(R"({"schemaVersion":"0.1","draftId":"legacy_7"})"));
  ASSERT_TRUE(status.has_value()) << status.error();

  const std::string stored_tail = R"(,"revision":1,"updatedAt":"t"})";
  struct Refused {
    const char* name;
    const char* file;
    std::string bytes;
  };
  const std::vector<Refused> refused = {
      {"not JSON", "recipe-draft-3.json", "{broken"},
      {"draft without kind and creation time", "recipe-draft-4.json",
       R"({"recipe":{"draftId":"recipe-draft-4","title":"T","selections":[)" + uses_a + "]}" + stored_tail},
      {"another kind", "recipe-draft-5.json",
       R"({"recipe":{"schemaVersion":"0.1","kind":"recipe","draftId":"recipe-draft-5","title":"T","createdAt":"t","selections":[]})" +
           stored_tail},
      {"draft naming another id", "recipe-draft-6.json",
       R"({"recipe":{"schemaVersion":"0.1","kind":"selection_draft","draftId":"recipe-draft-1","title":"T","createdAt":"t","selections":[]})" +
           stored_tail},
      {"file name that is no draft id", "recipe draft.json", "{}"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    write_bytes(dir_ / "drafts" / r.file, r.bytes);
    EXPECT_EQ(refusal("library.removalPreview", one), "reference_read_failed");
    auto listed = drafts_->list();
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), DraftFailure::StoreFailed);
    fs::remove(dir_ / "drafts" / r.file);
  }
  EXPECT_EQ(refusal("library.removalPreview", one).substr(0, 8), "answered");
}

TEST_F(RemovalTest, CommandsEndToEnd) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  write_bytes(item_dir_ / "b.zip", "beta");
  const auto a = record_copy("a.zip");
  const auto b = record_copy("b.zip");
  const std::string target = R"("target":{"kind":"entry","id":")" + item_id_ + "\"}";
  const std::string ids = R"(")" + a.copy_id + R"(",")" + b.copy_id + "\"";
  const json::Value preview =
      call("library.removalPreview", R"({"schemaVersion":"0.1",)" + target + R"(,"copyIds":[)" + ids + "]}");
  const std::string hash = preview.as_object().find("previewHash")->as_string();
  const std::string request = R"({"schemaVersion":"0.1","removalId":"library-removal-1",)" + target +
                              R"(,"copyIds":[)" + ids + R"(],"previewHash":")" + hash + "\"}";

  EXPECT_EQ(refusal("library.removeFiles",
                    R"({"schemaVersion":"0.1","removalId":"library-removal-0",)" + target +
                        R"(,"copyIds":[)" + ids + R"(],"previewHash":"sha256:00"})"),
            "preview_changed");
  const json::Value accepted = call("library.removeFiles", request);
  const std::string task_id = accepted.as_object().find("taskId")->as_string();
  EXPECT_EQ(wait_for_end(task_id), orchestrator::TaskState::succeeded);
  EXPECT_FALSE(fs::exists(item_dir_ / "a.zip"));

  const json::Value status = call("library.removalStatus", R"({"schemaVersion":"0.1","removalId":"library-removal-1"})");
  EXPECT_EQ(status.as_object().find("state")->as_string(), "succeeded");
  EXPECT_EQ(status.as_object().find("recoveryDisposition")->as_string(), "none");
  for (const auto& file : status.as_object().find("files")->as_array()) {
    EXPECT_EQ(file.as_object().find("phase")->as_string(), "removed");
  }
  // The same request again answers the status; another order of the copy ids conflicts.
  EXPECT_EQ(text(call("library.removeFiles", request)), text(status));
  const std::string swapped = R"({"schemaVersion":"0.1","removalId":"library-removal-1",)" + target +
                              R"(,"copyIds":[")" + b.copy_id + R"(",")" + a.copy_id +
                              R"("],"previewHash":")" + hash + "\"}";
  EXPECT_EQ(refusal("library.removeFiles", swapped), "removal_conflict");
  EXPECT_EQ(refusal("library.removalStatus", R"({"schemaVersion":"0.1","removalId":"library-removal-9"})"),
            "removal_not_found");
  EXPECT_EQ(refusal("library.resolveRemoval",
                    R"({"schemaVersion":"0.1","removalId":"library-removal-1","observedRevision":0})"),
            "invalid_params");
  EXPECT_EQ(refusal("library.resolveRemoval",
                    R"({"schemaVersion":"0.1","removalId":"library-removal-1","observedRevision":4})"),
            "inspection_not_required");
  EXPECT_EQ(text(call("library.pendingRemovals", R"({"schemaVersion":"0.1",)" + target + "}")),
            R"({"schemaVersion":"0.1",)" + target + R"(,"items":[]})");
}

TEST(RemovalIds, Rules) {
  struct Case {
    std::string id;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"library-removal-", false},
      {"library-removal-a", true},
      {"library-removal-" + std::string(100, 'a'), true},
      {"library-removal-" + std::string(101, 'a'), false},
      {"library-removal-a/b", false},
      {"Library-removal-a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_removal_id(c.id), c.valid) << c.id;
}

}  // namespace
}  // namespace telvo::acquisition::test

// Migration group import: the name and relative path rules, groups copied one after another
// with a failed group recorded and skipped, overlap with the warehouse, cancellation between
// groups, and the idempotency fingerprint.
#include "acquisition/warehouse/migration_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json_write.hpp"
#include "core/time.hpp"
#include "support/path_spellings.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

struct RuleCase {
  std::string text;
  bool valid;
};

TEST(MigrationRules, GroupNames) {
  const std::string e_acute = "\xC3\xA9";  // two bytes, one scalar value
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += e_acute;
  const std::vector<RuleCase> cases{
      {"Avatar set", true},        {eighty, true},           {eighty + "a", false},
      {std::string(80, 'a'), true}, {std::string(81, 'a'), false},
      {"", false},                 {" lead", false},         {"trail ", false},
      {"trail\xE3\x80\x80", false} /* ideographic space */,  {"dot.", false},
      {"a|b", false},              {"a\tb", false},          {"a\xC2\x85" "b", false} /* NEL */,
      {"a/b", false},              {"a:b", false},           {"a\\b", false},
      {"in.side", true},           {"\xFF", false},
  };
  for (const RuleCase& c : cases) EXPECT_EQ(valid_migration_group_name(c.text), c.valid) << c.text;
}

TEST(MigrationRules, RelativePaths) {
  std::string long_ok;
  while (long_ok.size() + 101 <= 512) long_ok += std::string(100, 'p') + "/";
  long_ok += std::string(512 - long_ok.size(), 'q');
  const std::vector<RuleCase> cases{
      {"a/b.unitypackage", true},   {long_ok, true},           {long_ok + "x", false},
      {std::string(255, 'c'), true}, {std::string(256, 'c'), false},
      {"", false},                  {"/abs", false},           {"trail/", false},
      {"a//b", false},              {"./a", false},            {"a/../b", false},
      {"a\\b", false},              {"c:b", false},            {"..", false},
  };
  for (const RuleCase& c : cases) EXPECT_EQ(valid_migration_relative_path(c.text), c.valid) << c.text;
}

class FixedClock final : public core::Clock {
 public:
  std::string now_timestamp() const override { return "2026-03-04T00:00:00.000Z"; }
};

class RecordingTask final : public WarehouseTaskContext {
 public:
  void record_progress(json::Value payload) override { payloads.push_back(json::to_compact_string(payload)); }
  void record_progress_group(std::vector<json::Value> group) override {
    ++groups;
    for (auto& p : group) record_progress(std::move(p));
  }
  bool cancellation_requested() override {
    return cancel_after_first_group && !of_kind("groupImported").empty();
  }
  void flag_warnings() override { warnings = true; }
  std::vector<std::string> of_kind(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& p : payloads) {
      if (p.find(kind) != std::string::npos) out.push_back(p);
    }
    return out;
  }
  std::vector<std::string> payloads;
  int groups = 0;
  bool cancel_after_first_group = false;
  bool warnings = false;
};

class MigrationTask : public ArchiveStoreFixture {
 protected:
  MigrationGroup group(const std::string& name, std::vector<std::string> files) {
    MigrationGroup g{name, dir_ / "src" / name, {}};
    for (const std::string& f : files) {
      fs::create_directories((g.root / f).parent_path());
      write_bytes(g.root / f, name + ":" + f);
      g.files.push_back({f, g.root / f});
    }
    return g;
  }
  WarehouseTaskOutcome run(std::vector<MigrationGroup> groups) {
    return run_migration_import_task({"corr-m", std::move(groups), root_, std::nullopt}, *store_,
                                     clock_, task_);
  }
  FixedClock clock_;
  RecordingTask task_;
};

TEST_F(MigrationTask, FailedGroupIsRecordedAndTheOthersImportWithTheirPaths) {
  MigrationGroup first = group("First", {"pkg/a.unitypackage"});
  MigrationGroup second = group("Second", {"b.unitypackage"});
  MigrationGroup third = group("Third", {"deep/er/c.unitypackage"});
  // The second group's file became a folder after the request was accepted.
  fs::remove(second.files[0].source_path);
  fs::create_directories(second.files[0].source_path);

  auto outcome = run({first, second, third});
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->has_value());
  const json::Value& result = **outcome;
  EXPECT_EQ(result.get("groupsRequested")->as_unsigned(), 3u);
  EXPECT_EQ(result.get("groupsImported")->as_unsigned(), 2u);
  const auto& failures = result.get("failures")->as_array();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].get("name")->as_string(), "Second");
  EXPECT_EQ(failures[0].get("code")->as_string(), "telvo.warehouse.importIoFailed");
  EXPECT_NE(failures[0].get("message")->as_string().find("migration source is not an ordinary file"),
            std::string::npos);
  const auto& reports = result.get("reports")->as_array();
  ASSERT_EQ(reports.size(), 2u);
  const std::string third_item = reports[1].get("entry")->get("warehouseItemId")->as_string();
  EXPECT_EQ(read_bytes(root_ / third_item / "deep/er/c.unitypackage"), "Third:deep/er/c.unitypackage");

  const auto imported = task_.of_kind("warehouse.migration.groupImported");
  ASSERT_EQ(imported.size(), 2u);
  EXPECT_NE(imported[1].find("\"group\":\"Third\""), std::string::npos);
  EXPECT_NE(imported[1].find("\"groupsImported\":2"), std::string::npos);
  const auto progress = task_.of_kind("\"operation\":\"library.importGroups\"");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress[0], R"({"operation":"library.importGroups","group":"First","files":1,"bytes":24})");
  EXPECT_GE(task_.groups, 2) << "a batch's progress goes out as one group";
}

TEST_F(MigrationTask, FileInsideTheWarehouseFailsOnlyItsGroup) {
  fs::create_directories(root_ / "old");
  write_bytes(root_ / "old" / "x.unitypackage", "inside");
  MigrationGroup inside{"Inside", root_ / "old", {{"x.unitypackage", root_ / "old" / "x.unitypackage"}}};
  auto outcome = run({inside, group("Outside", {"y.unitypackage"})});
  ASSERT_TRUE(outcome.has_value() && outcome->has_value());
  const auto& failures = (*outcome)->get("failures")->as_array();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].get("code")->as_string(), "telvo.warehouse.invalidSource");
  EXPECT_EQ((*outcome)->get("groupsImported")->as_unsigned(), 1u);
}

// The file and the warehouse root are compared in the forms the file system gives them: a file
// inside the warehouse fails its group under every spelling of the file and of the root.
TEST_F(MigrationTask, FileInsideTheWarehouseIsFoundUnderEverySpelling) {
  fs::create_directories(root_ / "old-material");
  const fs::path inside = root_ / "old-material" / "inside-file.unitypackage";
  write_bytes(inside, "inside");
  fs::create_directories(dir_ / "scratch");
  const auto refused = [&](const fs::path& warehouse_root, const fs::path& source) {
    ImportContext context;
    context.warehouse_root = warehouse_root;
    context.store = store_.get();
    context.clock = &clock_;
    const MigrationGroup group{"Inside", source.parent_path(), {{"inside-file.unitypackage", source}}};
    const auto result = copy_migration_group(context, group, {}, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, WarehouseImportErrc::OverlapsWarehouse) << format_import_error(result.error());
  };
  const telvo::testing::PathSpellings files = telvo::testing::spellings_of(inside, dir_ / "scratch");
  for (const telvo::testing::PathSpelling& spelling : files.spellings) {
    if (spelling.label == "a link to it") continue;  // a link is no ordinary file: refused as such
    SCOPED_TRACE("file with " + spelling.label + ": " + spelling.path.string());
    refused(root_, spelling.path);
  }
  const telvo::testing::PathSpellings roots = telvo::testing::spellings_of(root_, dir_ / "scratch");
  for (const telvo::testing::PathSpelling& spelling : roots.spellings) {
    SCOPED_TRACE("warehouse root with " + spelling.label + ": " + spelling.path.string());
    refused(spelling.path, inside);
  }
  TELVO_SKIP_SPELLINGS_NOT_MADE(files);
}

TEST_F(MigrationTask, CancelledBeforeTheSecondGroupEndsWithoutAResult) {
  task_.cancel_after_first_group = true;
  auto outcome = run({group("A", {"a.unitypackage"}), group("B", {"b.unitypackage"}),
                      group("C", {"c.unitypackage"})});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  ASSERT_EQ(task_.of_kind("groupImported").size(), 1u);
  const auto cancelled = task_.of_kind("warehouse.migration.cancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0],
            R"({"kind":"warehouse.migration.cancelled","cancelledBeforeGroup":"B","groupsImported":1})");
}

TEST(MigrationFingerprint, ListsGroupsThenAutoGenerate) {
  MigrationImportRequest request{"c", {{"G", "/src/g", {{"a/b", "/src/g/a/b"}}}}, "/w", std::nullopt};
  EXPECT_EQ(migration_fingerprint(request), R"({"groups":[{"name":"G","root":)" + json_path_text("/src/g") +
                                                R"(,"files":["a/b"]}],"autoGenerate":false})");
}

}  // namespace
}  // namespace telvo::acquisition::test

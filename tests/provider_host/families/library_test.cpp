// The "library." and "warehouse." families through the dispatcher of a started host: which
// families a host without a warehouse serves, the error tables of each family (availability,
// kind, parameters, unknown methods, the group checks), receipts of the task-starting routes,
// and the one retry rule of a store that another program holds, in these and other families.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "provider_host/families/shared/library_list_rules.hpp"
#include "provider_host/families/shared/warehouse_imports.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/host/host.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "support/runtime_idle.hpp"
#include "core/utf16.hpp"
#include "support/held_database.hpp"
#include "support/json_path.hpp"
#include "support/path_spellings.hpp"
#include "support/special_files.hpp"
#include "support/stored_task_end.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::provider_host {
namespace library_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;



json::Value parse(const std::string& text) {
  auto value = json::parse_json_value_from_slice(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.has_value() ? std::move(value).value() : json::Value();
}

std::string text(const json::Value& v) { return json::to_compact_string(v); }

// `params` with every text that starts with "/" made absolute on this system: Windows wants a drive
// before it.
std::string on_this_system(std::string params) {
  const std::string drive = core::path_utf8_lossy(fs::current_path().root_name());
  for (std::size_t at = 0; (at = params.find("\"/", at)) != std::string::npos; at += 2 + drive.size()) {
    params.insert(at + 1, drive);
  }
  return params;
}

// code / messageKey / category of an error answer, or "ok".
std::string error_of(const json::Value& answer) {
  const json::Value* error = answer.get("error");
  if (error == nullptr) return "ok";
  EXPECT_EQ(error->get("params"), nullptr);
  return error->get("code")->as_string() + " " + error->get("messageKey")->as_string() + " " +
         error->get("category")->as_string();
}

class LibraryRoutesTest : public ::testing::Test {
 protected:
  void start(bool warehouse = true) {
    HostInputs in;
    in.task_database = dir.path() / "data" / "tasks.db";
    in.bdl_store = bdl_store::open_bdl_store(dir.path() / "data" / "bdl" / "bdl.db").value();
    library = in.bdl_store;
    if (warehouse) {
      fs::create_directories(warehouse_root());
      in.warehouse = WarehouseSettings{warehouse_root()};
    }
    auto started = start_host(in);
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    host.emplace(std::move(started).value());
  }
  void TearDown() override {
    // Task workers must be done before the runtime goes.
    if (host && host->host->runtimes.acquisition) {
      for (int i = 0; i < 2000; ++i) {
        auto active = host->host->runtimes.acquisition->list_active_runtime_tasks();
        if (active.has_value() && testing::all_tasks_ended(*active)) break;
        std::this_thread::sleep_for(5ms);
      }
    }
  }
  fs::path warehouse_root() const { return dir.path() / "store" / "warehouse"; }

  // `extra` holds further payload members as JSON object text ("" for none).
  json::Value send(const std::string& method, const std::string& kind, const std::string& params,
                   const std::string& extra = "") {
    json::Object payload = extra.empty() ? json::Object() : parse(extra).as_object();
    payload.insert("contractVersion", json::Value("0.1"));
    payload.insert("requestId", json::Value("r"));
    payload.insert("correlationId", json::Value("corr-1"));
    payload.insert("method", json::Value(method));
    if (!kind.empty()) payload.insert("kind", json::Value(kind));
    if (!params.empty()) payload.insert("params", parse(params));
    auto outcome = dispatch_frame(*host->host, test::request_frame(json::Value(std::move(payload)), *host->host->routes));
    EXPECT_TRUE(outcome.has_value());
    return outcome.has_value() ? test::outcome_payload(*outcome) : json::Value();
  }

  struct Case {
    std::string method;
    std::string kind;
    std::string params;  // "" leaves `params` out
    std::string extra;
    std::string answer;  // error_of
  };
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const std::string params = on_this_system(c.params);
      EXPECT_EQ(error_of(send(c.method, c.kind, params, c.extra)), c.answer) << c.method << " " << params;
    }
  }

  testing::TempDir dir;
  std::shared_ptr<bdl_store::BdlStore> library;
  std::optional<StartedHost> host;
};

constexpr const char* kLibInvalidDownload = "telvo.library.invalid_params errors.library.downloadFailed validation";
constexpr const char* kLibInvalidMetadata = "telvo.library.invalid_params errors.library.metadataFailed validation";
constexpr const char* kLibInvalidRemoval = "telvo.library.invalid_params errors.library.removalFailed validation";
constexpr const char* kLibInvalidRecords =
    "telvo.library.invalid_params errors.library.recordRemovalFailed validation";
constexpr const char* kWhInvalid = "telvo.warehouse.invalid_params errors.warehouse.invalidParams validation";
constexpr const char* kWhNotFound = "telvo.warehouse.entry_not_found errors.warehouse.entryNotFound validation";
constexpr const char* kWhUnavailable = "telvo.warehouse.unavailable errors.warehouse.unavailable unavailable";
constexpr const char* kMigInvalid = "telvo.migration.invalidParams errors.migration.invalidParams validation";
constexpr const char* kUnknown = "telvo.provider.unknown_method errors.provider.unknownMethod validation";

TEST_F(LibraryRoutesTest, WithoutWarehouseOnlyCatalogAndDownloadAreServed) {
  start(false);
  const std::string library = "telvo.library.unavailable errors.library.downloadFailed unavailable";
  const std::string downloads = "telvo.downloads.unavailable errors.downloads.unavailable unavailable";
  const std::string dependencies = "telvo.catalog.unavailable errors.catalog.unavailable unavailable";
  check({
      {"catalog.list", "query", "{}", "", "ok"},
      {"download.ingest", "command", R"({"schemaVersion":"0.1","events":[]})", "", "ok"},
      {"downloads.listCompleted", "query", "{}", "", downloads},
      {"downloads.noSuchThing", "query", "{}", "", downloads},
      {"dependencies.lookup", "query", R"({"name":"x"})", "", dependencies},
      {"dependencies.noSuchThing", "query", "{}", "", dependencies},
      {"library.list", "query", "{}", "", library},
      {"library.removeFiles", "command", "{}", "", library},
      {"library.noSuchThing", "command", "{}", "", library},
      {"warehouse.listEntries", "", "{}", "", kWhUnavailable},
      {"warehouse.noSuchThing", "", "{}", "", kWhUnavailable},
  });
}

TEST_F(LibraryRoutesTest, LibraryFamilyChecksKindsAndItsOwnParameters) {
  start();
  const std::string metadata_update =
      R"({"schemaVersion":"0.1","entryId":"whi-1","expectedRevision":0,"displayName":"A","productId":null})";
  check({
      // Kind of the method's row.
      {"library.list", "command", "{}", "", kLibInvalidDownload},
      {"library.productFiles", "command", "{}", "", kLibInvalidDownload},
      {"library.removalPreview", "command", "{}", "", kLibInvalidRemoval},
      {"library.removeFiles", "query", "{}", "", kLibInvalidRemoval},
      {"library.downloadStatus", "command", "{}", "", kLibInvalidDownload},
      // Names nobody serves: the download handler's refusal, whatever the kind.
      {"library.noSuchThing", "query", "{}", "", kLibInvalidDownload},
      {"library.noSuchThing", "command", "{}", "", kLibInvalidDownload},
      {"Library.list", "query", "{}", "", kUnknown},
      // The three record commands.
      {"library.entryMetadata", "query", "", "", kLibInvalidMetadata},
      {"library.entryMetadata", "query", "[]", "", kLibInvalidMetadata},
      {"library.entryMetadata", "query", R"({"schemaVersion":"0.2","entryId":"whi-1"})", "", kLibInvalidMetadata},
      {"library.entryMetadata", "query", R"({"schemaVersion":"0.1","entryId":"whi-1","x":1})", "",
       kLibInvalidMetadata},
      {"library.entryMetadata", "query", R"({"schemaVersion":"0.1","entryId":""})", "", kLibInvalidMetadata},
      {"library.entryMetadata", "command", R"({"schemaVersion":"0.1","entryId":"whi-1"})", "", kLibInvalidMetadata},
      {"library.entryMetadata", "query", R"({"schemaVersion":"0.1","entryId":"whi-1"})", "",
       "telvo.library.entry_not_found errors.library.metadataFailed validation"},
      {"library.updateEntryMetadata", "command", metadata_update, R"({"commandId":"c1"})", kLibInvalidMetadata},
      {"library.removeCards", "command", R"({"schemaVersion":"0.2","targets":[]})", "", kLibInvalidRecords},
      {"library.removeCards", "command", R"({"schemaVersion":"0.2","targets":[]})", R"({"commandId":""})",
       kLibInvalidRecords},
      {"library.removeCards", "command", R"({"schemaVersion":"0.2","targets":[{"kind":"product","id":"booth:9"}]})",
       R"({"commandId":"c1"})", "telvo.library.card_not_found errors.library.recordRemovalFailed validation"},
      {"library.removeLocalEntries", "command", R"({"schemaVersion":"0.1","entryIds":["whi-404"]})",
       R"({"commandId":"c2"})", "telvo.library.entry_not_found errors.library.recordRemovalFailed validation"},
      // The imports answer in the warehouse family.
      {"library.importPaths", "command", R"({"schemaVersion":"0.1","sourcePaths":["/a"]})", R"({"commandId":"c"})",
       kWhInvalid},
      {"library.importPaths", "command", R"({"schemaVersion":"0.2","sourcePaths":["/a"],"sourceFolders":["/b"]})",
       R"({"commandId":"c"})", kWhInvalid},
      {"library.importFolders", "query", R"({"schemaVersion":"0.1","sourceFolders":["/a"]})", R"({"commandId":"c"})",
       kWhInvalid},
      // Removal handler codes keep their category.
      {"library.removalStatus", "query", R"({"schemaVersion":"0.1","removalId":"nope"})", "",
       "telvo.library.invalid_params errors.library.removalFailed validation"},
  });
}

TEST_F(LibraryRoutesTest, WarehouseFamilyRoutesAndErrors) {
  start();
  check({
      {"warehouse.ListEntries", "", "{}", "", kUnknown},
      {"warehouse.listEntries", "", "", "", kWhInvalid},
      {"warehouse.listEntries", "", "null", "", kWhInvalid},
      {"warehouse.listEntries", "", R"({"x":1})", "", kWhInvalid},
      {"warehouse.listEntries", "", "{}", "", "ok"},
      {"warehouse.entryDetail", "", R"({"warehouseItemId":"whi-1","x":1})", "", kWhInvalid},
      {"warehouse.entryDetail", "", R"({"warehouseItemId":""})", "", kWhInvalid},
      {"warehouse.entryDetail", "", R"({"warehouseItemId":"whi-404"})", "", kWhNotFound},
      {"warehouse.setGlobalDefaultMode", "", R"({"mode":"GENERATE_VPM"})", "", kWhInvalid},
      {"warehouse.setArtifactMode", "", R"({"warehouseItemId":"whi-404"})", "", kWhInvalid},
      {"warehouse.setArtifactMode", "", R"({"warehouseItemId":"whi-404","mode":null})", "", kWhNotFound},
      {"warehouse.generateVpm", "", R"({"warehouseItemId":""})", "", kWhInvalid},
      {"warehouse.generateVpm", "", R"({"warehouseItemId":"whi-1"})", "", kWhUnavailable},
      {"warehouse.importDownloads", "", R"({"downloadIds":[]})", "", kWhInvalid},
      {"warehouse.importDownloads", "", R"({"downloadIds":["a",1]})", "", kWhInvalid},
      {"warehouse.importDownloads", "", R"({"downloadIds":["a"],"x":1})", "", kWhInvalid},
      {"warehouse.deleteOriginalsByProduct", "", R"({"productId":"booth:404"})", "", kWhNotFound},
      {"warehouse.import", "", R"({"schemaVersion":"0.1","sourceFolders":["/a"]})", "", kWhInvalid},
  });
  // The stored global default wins over the configured one.
  json::Value set = send("warehouse.setGlobalDefaultMode", "", R"({"mode":"generate_vpm"})");
  EXPECT_EQ(text(*set.get("value")),
            R"({"schemaVersion":"0.5","operation":"warehouse.setGlobalDefaultMode","globalDefaultMode":"generate_vpm"})");
  auto item = bdl_store::insert_warehouse_item(*library, "Item", "imported_material", "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(item.has_value());
  json::Value mode = send("warehouse.setArtifactMode", "",
                          R"({"warehouseItemId":")" + item->warehouse_item_id + R"(","mode":null})");
  EXPECT_EQ(text(*mode.get("value")->get("effectiveMode")), R"("generate_vpm")");
  json::Value listed = send("warehouse.listEntries", "", "{}");
  EXPECT_EQ(text(*listed.get("value")->get("schemaVersion")), R"("0.6")");
  EXPECT_EQ(listed.get("value")->get("result")->get("entries")->as_array().size(), 1u);

  // A task route answers its receipt.
  json::Value receipt = send("warehouse.deleteOriginals", "", R"({"warehouseItemId":")" + item->warehouse_item_id + "\"}");
  const json::Value* value = receipt.get("value");
  ASSERT_NE(value, nullptr) << text(receipt);
  EXPECT_EQ(text(*value->get("operation")), R"("warehouse.deleteOriginals")");
  EXPECT_EQ(text(*value->get("correlationId")), R"("corr-1")");
}

// While another program holds a database, every family's store failure says so the same way:
// retryable, whichever database it is and whichever family answers.
TEST_F(LibraryRoutesTest, AStoreThatAnotherProgramHoldsIsRetryableInEveryFamily) {
  start();
  struct HeldCase {
    std::string database;  // below the data folder
    std::string method, kind, params, extra;
    std::string answer;  // error_of
  };
  const std::vector<HeldCase> cases = {
      {"bdl/bdl.db", "library.updateEntryMetadata", "command",
       R"({"schemaVersion":"0.1","entryId":"whi-1","expectedRevision":0,"displayName":"A","productId":null,"thumbnailRef":null})",
       R"({"commandId":"held-1"})", "telvo.library.store_failed errors.library.metadataFailed internal"},
      {"bdl/bdl.db", "warehouse.setGlobalDefaultMode", "", R"({"mode":"generate_vpm"})", "",
       "telvo.warehouse.storeFailed errors.warehouse.storeFailed internal"},
      {"bdl/bdl.db", "catalog.beginEnrichment", "command", R"({"schemaVersion":"0.1","productId":"booth:1"})",
       R"({"commandId":"held-enrich"})",
       "telvo.catalog.store_failed errors.catalog.storeFailed internal"},
      {"tasks.db", "task.startDemo", "command", "{}", R"({"commandId":"held-demo"})",
       "telvo.provider.persistence_failed errors.provider.persistence internal"},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.method);
    json::Value answer;
    {
      testing::HeldDatabase held(dir.path() / "data" / c.database);
      answer = send(c.method, c.kind, c.params, c.extra);
    }
    EXPECT_EQ(error_of(answer), c.answer) << text(answer);
    const json::Value* retryable = answer.get("error") ? answer.get("error")->get("retryable") : nullptr;
    ASSERT_NE(retryable, nullptr) << text(answer);
    EXPECT_TRUE(retryable->as_bool());
    // Sent again once the database is free, the same request is done.
    EXPECT_EQ(error_of(send(c.method, c.kind, c.params, c.extra)), c.method == "library.updateEntryMetadata"
                                                                       ? "telvo.library.entry_not_found errors.library.metadataFailed validation"
                                                                       : "ok");
  }
}

// A task that failed retryable (the library database held by another program) is answered as it
// ended when its command is sent again with its commandId; with a new commandId, once the database
// is free, the command is done.
TEST_F(LibraryRoutesTest, ATaskThatFailedRetryableIsDoneAgainUnderANewCommandIdOnly) {
  start();
  fs::create_directories(dir.path() / "src" / "a");
  std::ofstream(dir.path() / "src" / "a" / "a.unitypackage") << "package bytes";
  const std::string params = R"({"schemaVersion":"0.1","sourceFolders":[")" +
                             telvo::test::json_escaped_path(dir.path() / "src" / "a") + "\"]}";
  const auto task_of = [&](const json::Value& answer) {
    const json::Value* value = answer.get("value");
    return value != nullptr && value->get("taskId") != nullptr ? value->get("taskId")->as_string() : std::string();
  };
  std::string failed_id;
  {
    testing::HeldDatabase held(dir.path() / "data" / "bdl" / "bdl.db");
    failed_id = task_of(send("library.importFolders", "command", params, R"({"commandId":"import-held"})"));
    ASSERT_FALSE(failed_id.empty());
    const orchestrator::StoredTask failed = testing::wait_for_stored_task_end(*host->host->store, failed_id);
    ASSERT_EQ(failed.state, orchestrator::TaskState::failed);
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_EQ(failed.error->code, "telvo.warehouse.storeFailed");
    EXPECT_TRUE(failed.error->retryable);
  }
  // The same commandId: the failed task, as it ended; nothing is imported.
  EXPECT_EQ(task_of(send("library.importFolders", "command", params, R"({"commandId":"import-held"})")), failed_id);
  EXPECT_EQ(testing::wait_for_stored_task_end(*host->host->store, failed_id).state, orchestrator::TaskState::failed);
  EXPECT_TRUE(
      bdl_store::list_warehouse_entries(*library, bdl_store::ArtifactMode::UseOriginalUnitypackage).value().empty());
  // A new commandId: a new task, which imports.
  const std::string again =
      task_of(send("library.importFolders", "command", params, R"({"commandId":"import-again"})"));
  ASSERT_FALSE(again.empty());
  EXPECT_NE(again, failed_id);
  EXPECT_EQ(testing::wait_for_stored_task_end(*host->host->store, again).state, orchestrator::TaskState::succeeded);
  EXPECT_EQ(
      bdl_store::list_warehouse_entries(*library, bdl_store::ArtifactMode::UseOriginalUnitypackage).value().size(), 1u);
}

TEST_F(LibraryRoutesTest, LibraryImportSourcesAreAbsoluteDistinctAndIdempotent) {
  start();
  fs::create_directories(dir.path() / "src" / "a");
  const std::string a = telvo::test::json_escaped_path(dir.path() / "src" / "a");
  std::string many = "[";
  for (int i = 0; i < 201; ++i) many += (i ? ",\"/x/" : "\"/x/") + std::to_string(i) + "\"";
  many += "]";
  check({
      {"library.importFolders", "command", R"({"schemaVersion":"0.1","sourceFolders":["relative/a"]})",
       R"({"commandId":"c"})", kWhInvalid},
      {"library.importFolders", "command", R"({"schemaVersion":"0.1","sourceFolders":["/a/b","/a//./b/"]})",
       R"({"commandId":"c"})", kWhInvalid},
      {"library.importFolders", "command", R"({"schemaVersion":"0.1","sourceFolders":)" + many + "}",
       R"({"commandId":"c"})", kWhInvalid},
      {"library.importFolders", "command", R"({"schemaVersion":"0.1","sourceFolders":["/a"],"autoGenerate":null})",
       R"({"commandId":"c"})", kWhInvalid},
      // autoGenerate without a material environment answers before the command id is looked at.
      {"library.importFolders", "command", R"({"schemaVersion":"0.1","sourceFolders":["/a"],"autoGenerate":true})",
       "", kWhUnavailable},
      {"library.importFolders", "command", R"({"schemaVersion":"0.1","sourceFolders":["/a"]})", "", kWhInvalid},
  });
  // "\" belongs to a name on Linux: two paths there; Windows reads it as a separator.
  EXPECT_EQ(source_path_collision_key("/a\\b") == source_path_collision_key("/a/b"),
            std::filesystem::path::preferred_separator == '\\');
  EXPECT_EQ(source_path_collision_key("/a/./b//"), source_path_collision_key("/a/b"));

  const std::string params = R"({"schemaVersion":"0.1","sourceFolders":[")" + a + "\"]}";
  json::Value first = send("library.importFolders", "command", params, R"({"commandId":"import-1"})");
  json::Value again = send("library.importFolders", "command", params, R"({"commandId":"import-1"})");
  ASSERT_NE(first.get("value"), nullptr) << text(first);
  EXPECT_EQ(text(*first.get("value")->get("schemaVersion")), R"("0.1")");
  EXPECT_EQ(text(*again.get("value")->get("taskId")), text(*first.get("value")->get("taskId")));
  // The same command id with other sources is refused.
  const std::string other =
      on_this_system(R"({"schemaVersion":"0.1","sourceFolders":[")" + a + R"(","/elsewhere"]})");
  EXPECT_EQ(error_of(send("library.importFolders", "command", other, R"({"commandId":"import-1"})")),
            "telvo.warehouse.storeFailed errors.warehouse.storeFailed internal");
}

TEST_F(LibraryRoutesTest, GroupImportChecksGroupsAgainstTheDisk) {
  start();
  const fs::path root = dir.path() / "old";
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub" / "f.bin") << "12345";
  const fs::path file = root / "sub" / "f.bin";
  // A time with milliseconds, as nearly every real file has (NTFS keeps 100 ns steps).
  telvo::testing::set_file_times(file, 1'700'000'000, 123'456'700);
  const std::int64_t modified = 1'700'000'000'123;

  auto group = [&](const std::string& name, const fs::path& group_root, const std::string& path,
                   std::uint64_t bytes = 5, std::int64_t ms = -1) {
    return R"({"name":")" + name + R"(","root":")" + telvo::test::json_escaped_path(group_root) +
           R"(","files":[{"path":")" + path +
           R"(","bytes":)" + std::to_string(bytes) + R"(,"modifiedMs":)" + std::to_string(ms < 0 ? modified : ms) +
           "}]}";
  };
  auto groups = [](const std::vector<std::string>& list) {
    std::string out = R"({"schemaVersion":"0.1","groups":[)";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
    return out + "]}";
  };
  const std::string id = R"({"commandId":"g-1"})";
  const std::string stale = "telvo.migration.stale errors.migration.stale validation";
  std::vector<Case> cases = {
      {"library.importGroups", "command", groups({}), id, kMigInvalid},
      {"library.importGroups", "command", groups({group("A.", root, "sub/f.bin")}), id, kMigInvalid},
      {"library.importGroups", "command", groups({group("A", root, "sub/f.bin"), group("A", root, "x")}), id,
       kMigInvalid},
      {"library.importGroups", "command", groups({group("A", "relative", "sub/f.bin")}), id, kMigInvalid},
      {"library.importGroups", "command", groups({group("A", warehouse_root(), "sub/f.bin")}), id, kMigInvalid},
      {"library.importGroups", "command", groups({group("A", dir.path() / "store", "sub/f.bin")}), id, kMigInvalid},
      {"library.importGroups", "command", groups({group("A", root, "sub//f.bin")}), id, kMigInvalid},
      {"library.importGroups", "command", groups({group("A", root, "../f.bin")}), id, kMigInvalid},
      {"library.importGroups", "command", groups({group("A", root, "sub/f.bin"), group("B", root / "." , "sub/f.bin")}),
       id, "telvo.migration.overlap errors.migration.overlap validation"},
      {"library.importGroups", "command", groups({group("A", root, "sub/f.bin", 4)}), id, stale},
      {"library.importGroups", "command", groups({group("A", root, "sub/f.bin", 5, modified + 1)}), id, stale},
      {"library.importGroups", "command", groups({group("A", root, "sub/f.bin", 5, modified - 1)}), id, stale},
      {"library.importGroups", "command", groups({group("A", root, "sub/f.bin", 5, modified - 123)}), id, stale},
      {"library.importGroups", "command", groups({group("A", root, "missing.bin")}), id, stale},
      {"library.importGroups", "command", groups({group("A", root, "sub")}), id, stale},
      // The command id is looked at only after every group passed.
      {"library.importGroups", "command", groups({group("A", root, "sub/f.bin")}), "", kMigInvalid},
  };
  // A link and the special files, where this system can make them.
  testing::CasesNotRun not_run;
  if (not_run.can_run("a link to the file", testing::Plant::link)) {
    fs::create_symlink(file, root / "link.bin");
    cases.push_back({"library.importGroups", "command", groups({group("A", root, "link.bin")}), id, stale});
  }
  for (testing::SpecialFile kind : not_run.special_files()) {
    const std::string name = "special-" + testing::special_file_name(kind);
    testing::make_special_file(root / name, kind);
    cases.push_back({"library.importGroups", "command", groups({group("A", root, name, 0)}), id, stale});
  }
  check(cases);
  json::Value accepted = send("library.importGroups", "command", groups({group("A", root, "sub/f.bin")}), id);
  ASSERT_NE(accepted.get("value"), nullptr) << text(accepted);
  EXPECT_EQ(text(*accepted.get("value")->get("operation")), R"("library.importGroups")");

  // The warehouse root, a folder inside it and the folder around it are refused under every
  // spelling this system reads as that folder (on Windows: letter case, a trailing dot, a short
  // name...), the warehouse root compared in the form the file system gives it.
  fs::create_directories(warehouse_root() / "inner-folder");
  fs::create_directories(dir.path() / "scratch");
  std::vector<Case> spelled_cases;
  std::string not_made;
  for (const fs::path& folder : {warehouse_root(), warehouse_root() / "inner-folder", dir.path() / "store"}) {
    const testing::PathSpellings spelled = testing::spellings_of(folder, dir.path() / "scratch");
    not_made = spelled.not_made;
    for (const testing::PathSpelling& spelling : spelled.spellings) {
      // It resolves: the refusal is the containment's, not that of a root that does not resolve.
      EXPECT_TRUE(core::canonical_path(spelling.path).has_value()) << spelling.label;
      spelled_cases.push_back({"library.importGroups", "command", groups({group("A", spelling.path, "sub/f.bin")}),
                               R"({"commandId":"g-2"})", kMigInvalid});
    }
  }
  check(spelled_cases);
  // A root outside the warehouse is taken under each of its spellings ("\\?\" included on Windows).
  int command = 0;
  for (const testing::PathSpelling& spelling : testing::spellings_of(root, dir.path() / "scratch").spellings) {
    const std::string command_id = R"({"commandId":"g-spelled-)" + std::to_string(++command) + "\"}";
    EXPECT_EQ(error_of(send("library.importGroups", "command", groups({group("A", spelling.path, "sub/f.bin")}),
                            command_id)),
              "ok")
        << spelling.label;
  }
  if (!not_made.empty() || !not_run.text().empty()) {
    GTEST_SKIP() << "not run here: " << not_run.text() << (not_run.text().empty() || not_made.empty() ? "" : "; ") << not_made;
  }
}

}  // namespace library_test
}  // namespace telvo::provider_host

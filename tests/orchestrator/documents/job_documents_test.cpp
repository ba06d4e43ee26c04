// The job document stores in real folders: ids, listings, plans from publish to approval, job
// build records written once, the stored text and the start-up sweep.
#include "orchestrator/documents/job_documents.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <variant>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/documents/inspection_evidence.hpp"
#include "orchestrator/documents/production_evidence.hpp"
#include "orchestrator/recipe_document_store.hpp"
#include "support/folder_tree.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace job_documents_test {

namespace fs = std::filesystem;
using K = DocumentStoreErrorKind;

json::Value parse(std::string_view text) {
  auto v = json::parse_json_value_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class JobDocumentsTest : public ::testing::Test {
 protected:
  JobDocumentsTest() {
    plans_.directory = dir_ / "production" / "plans";
    records_.directory = dir_ / "production" / "records";
    plans_.diagnostics = [this](std::string_view line) { lines_.emplace_back(line); };
    records_.diagnostics = plans_.diagnostics;
  }

  void put(const JobDocumentStore& store, const std::string& name, const std::string& bytes) {
    fs::create_directories(store.directory);
    std::ofstream(store.directory / name, std::ios::binary) << bytes;
  }

  static json::Value draft(const std::string& id) {
    json::Value plan = parse(R"({"schemaVersion":"0.3","planId":"","status":"draft","title":"Dress","recipeId":"r-1","steps":[1,2]})");
    plan.as_object().set("planId", id);
    return plan;
  }
  static json::Value record(const std::string& id) {
    json::Value record = parse(R"({"schemaVersion":"0.3","buildId":"","planId":"p","status":"succeeded"})");
    record.as_object().set("buildId", id);
    return record;
  }

  telvo::testing::TempDir dir_;
  JobDocumentStore plans_;
  JobDocumentStore records_;
  std::vector<std::string> lines_;
};

TEST_F(JobDocumentsTest, IdRuleComesBeforeAnyFileAccess) {
  const std::string ok128(128, 'a');
  EXPECT_TRUE(is_valid_document_id(ok128));
  EXPECT_TRUE(is_valid_document_id("Az09_-"));
  const std::vector<std::string> bad = {"", std::string(129, 'a'), ".", "a.b", "a/b", "a b", "\xc3\xa4", "..", "a\n"};
  for (const std::string& id : bad) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(is_valid_document_id(id));
    auto read = read_approved_plan_document(plans_, id);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, K::invalid_input);
    EXPECT_EQ(read.error().message, "invalid plan id");
    auto approve = approve_plan_document(plans_, id);
    EXPECT_EQ(approve.error().message, "invalid plan id");
    EXPECT_EQ(write_plan_document(plans_.directory, id, draft(id)).error().message, "invalid plan id");
    json::Value plan = draft(id);
    EXPECT_EQ(publish_plan_document(plans_, id, plan).error().message, "invalid plan id");
    auto stored = store_build_record_document(records_, id, record(id));
    EXPECT_EQ(stored.error().kind, K::invalid_input);
    EXPECT_EQ(stored.error().message, "invalid build record id");
    EXPECT_EQ(read_build_record_document(records_, id).error().message, "invalid build record id");
    EXPECT_EQ(build_record_document_path(records_.directory, id).error().message, "invalid build record id");
  }
  EXPECT_FALSE(fs::exists(dir_ / "production"));
  EXPECT_EQ(*build_record_document_path(records_.directory, ok128), records_.directory / (ok128 + ".json"));
  EXPECT_EQ(*store_build_record_document(records_, ok128, record(ok128)), records_.directory / (ok128 + ".json"));
}

TEST_F(JobDocumentsTest, ListingTakesOnlyDocumentNames) {
  // A missing folder lists as empty and is not created.
  auto none = list_plan_documents(plans_);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(plans_.directory));

  put(plans_, "b.json", R"({"planId":"b"})");
  put(plans_, "a.json", R"({"planId":"a"})");
  // Byte order: capitals first. (Not "B" beside "b": names that differ in case only are one file
  // on Windows.)
  put(plans_, "C.json", R"({"planId":"C"})");
  put(plans_, "ab.json", "{\"planId\":\"ab\"}\n  ");
  put(plans_, "notes.txt", "x");
  put(plans_, ".hidden.json", "not json");
  put(plans_, ".plan-01.tmp", "half");
  put(plans_, "x.JSON", "not json");
  auto ids = list_json_document_ids(plans_.directory);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<std::string>{"C", "a", "ab", "b"}));

  auto listed = list_plan_documents(plans_);
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ(json::to_compact_string((*listed)[2]), R"({"planId":"ab"})");
  EXPECT_TRUE(lines_.empty());

  // A file named ".json" has the empty id, which fails every listing with the store's message.
  put(plans_, ".json", "{}");
  EXPECT_EQ(*list_json_document_ids(plans_.directory), (std::vector<std::string>{"", "C", "a", "ab", "b"}));
  auto broken = list_plan_documents(plans_);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, K::invalid_input);
  EXPECT_EQ(broken.error().message, "invalid plan id");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find((plans_.directory / ".json").string()), std::string::npos) << lines_[0];
}

TEST_F(JobDocumentsTest, BadDocumentsFailTheirReadAndEveryListing) {
  struct Case {
    const char* name;
    std::string bytes;
    K kind;
  };
  const std::vector<Case> cases = {
      {"not json", "plan", K::invalid_data},
      {"truncated", R"({"planId":"p")", K::invalid_data},
      {"trailing bytes", R"({"planId":"p"} x)", K::invalid_data},
      {"empty", "", K::invalid_data},
      {"not UTF-8", "\"\xff\"", K::invalid_data},
      {"128 levels", std::string(128, '[') + std::string(128, ']'), K::invalid_data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(records_, "r.json", c.bytes);
    auto read = read_build_record_document(records_, "r");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_FALSE(list_build_record_documents(records_).has_value());
  }
  put(records_, "r.json", std::string(127, '[') + std::string(127, ']'));
  EXPECT_TRUE(read_build_record_document(records_, "r").has_value());

  // A FIFO in a document's place is refused at once, never waited on.
  TELVO_SKIP_WITHOUT_SPECIAL_FILE(telvo::testing::SpecialFile::Fifo);
  fs::remove(records_.directory / "r.json");
  telvo::testing::make_special_file(records_.directory / "f.json", telvo::testing::SpecialFile::Fifo);
  auto fifo = read_build_record_document(records_, "f");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().kind, K::file_system);
  EXPECT_FALSE(list_build_record_documents(records_).has_value());
}

TEST_F(JobDocumentsTest, PublishRefusesBeforeTouchingTheDisk) {
  struct Case {
    const char* document;
    const char* message;
  };
  const std::vector<Case> cases = {
      {R"({"schemaVersion":"0.2","planId":"p","status":"draft"})", "unsupported approved-plan schema version"},
      {R"({"planId":"p","status":"draft"})", "unsupported approved-plan schema version"},
      {R"({"schemaVersion":"0.3","planId":"q","status":"draft"})", "planId mismatch between identity and document"},
      {R"({"schemaVersion":"0.3","planId":1,"status":"draft"})", "planId mismatch between identity and document"},
      {R"({"schemaVersion":"0.3","planId":"p","status":"approved"})", "a new plan must be published as draft"},
      {R"({"schemaVersion":"0.3","planId":"p"})", "a new plan must be published as draft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto published = publish_plan_document(plans_, "p", parse(c.document));
    ASSERT_FALSE(published.has_value());
    EXPECT_EQ(published.error().kind, K::invalid_input);
    EXPECT_EQ(published.error().message, c.message);
  }
  EXPECT_FALSE(fs::exists(plans_.directory));
}

TEST_F(JobDocumentsTest, PublishThenApprove) {
  ASSERT_TRUE(publish_plan_document(plans_, "plan-01", draft("plan-01")).has_value());
  const std::string published = read_text(plans_.directory / "plan-01.json");
  EXPECT_EQ(published, json::to_pretty_string(draft("plan-01")) + "\n");

  auto twice = publish_plan_document(plans_, "plan-01", draft("plan-01"));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind, K::already_exists);
  EXPECT_EQ(twice.error().message, "plan already exists; a revised plan is a new plan id");
  EXPECT_EQ(read_text(plans_.directory / "plan-01.json"), published);

  auto approved = approve_plan_document(plans_, "plan-01");
  ASSERT_TRUE(approved.has_value()) << approved.error().message;
  EXPECT_FALSE(*approved);
  json::Value expected = draft("plan-01");
  expected.as_object().set("status", "approved");  // same position, nothing added
  EXPECT_EQ(read_text(plans_.directory / "plan-01.json"), json::to_pretty_string(expected) + "\n");
  EXPECT_FALSE(fs::exists(plans_.directory / ".plan-01.tmp"));

  const auto before = fs::last_write_time(plans_.directory / "plan-01.json");
  auto again = approve_plan_document(plans_, "plan-01");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again);
  EXPECT_EQ(fs::last_write_time(plans_.directory / "plan-01.json"), before);
}

TEST_F(JobDocumentsTest, ApproveByStatus) {
  struct Case {
    const char* name;
    const char* bytes;  // nullptr: no file
    K kind;
    const char* message;  // prefix
  };
  const std::vector<Case> cases = {
      {"superseded", R"({"status":"superseded"})", K::invalid_input, "plan is superseded and cannot be approved"},
      {"weird", R"({"status":"weird"})", K::invalid_data, "unknown plan status \"weird\""},
      {"Draft", R"({"status":"Draft"})", K::invalid_data, "unknown plan status \"Draft\""},
      {"not a text", R"({"status":3})", K::invalid_data, "unknown plan status 3"},
      {"missing", R"({"planId":"x"})", K::invalid_data, "unknown plan status "},
      {"not an object", R"(["draft"])", K::invalid_data, "unknown plan status "},
      {"not json", "draft", K::invalid_data, ""},
      {"no file", nullptr, K::not_found, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(plans_.directory);
    if (c.bytes != nullptr) put(plans_, "x.json", c.bytes);
    auto approved = approve_plan_document(plans_, "x");
    ASSERT_FALSE(approved.has_value());
    EXPECT_EQ(approved.error().kind, c.kind);
    EXPECT_TRUE(approved.error().message.starts_with(c.message)) << approved.error().message;
    if (c.bytes != nullptr) {
      EXPECT_EQ(read_text(plans_.directory / "x.json"), c.bytes);
    }
  }
}

TEST_F(JobDocumentsTest, WritesRefuseALeftoverTemporary) {
  put(plans_, ".p.tmp", "half");
  auto written = write_plan_document(plans_.directory, "p", draft("p"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, K::already_exists);
  EXPECT_FALSE(fs::exists(plans_.directory / "p.json"));

  put(records_, ".b-1.tmp", "half");
  auto stored = store_build_record_document(records_, "b-1", record("b-1"));
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind, K::already_exists);
  EXPECT_FALSE(fs::exists(records_.directory / "b-1.json"));
  EXPECT_EQ(read_text(records_.directory / ".b-1.tmp"), "half");
}

TEST_F(JobDocumentsTest, BuildRecordsAreStoredOnce) {
  struct Case {
    const char* document;
    const char* message;
  };
  const std::vector<Case> refused = {
      {R"({"schemaVersion":"0.1","buildId":"b-1"})", "unsupported build record schema version"},
      {R"({"buildId":"b-1"})", "unsupported build record schema version"},
      {R"({"schemaVersion":"0.3","buildId":"b-2"})", "buildId mismatch between identity and document"},
      {R"({"schemaVersion":"0.3"})", "buildId mismatch between identity and document"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.document);
    auto stored = store_build_record_document(records_, "b-1", parse(c.document));
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind, K::invalid_input);
    EXPECT_EQ(stored.error().message, c.message);
  }
  EXPECT_FALSE(fs::exists(records_.directory));

  const json::Value doc = parse(R"({"schemaVersion":"0.3","buildId":"b-1","n":1.0,"s":"é/\"","e":{},"a":[]})");
  auto stored = store_build_record_document(records_, "b-1", doc);
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(*stored, records_.directory / "b-1.json");
  EXPECT_EQ(read_text(*stored),
            "{\n  \"schemaVersion\": \"0.3\",\n  \"buildId\": \"b-1\",\n  \"n\": 1.0,\n  \"s\": \"é/\\\"\",\n"
            "  \"e\": {},\n  \"a\": []\n}\n");
  EXPECT_FALSE(fs::exists(records_.directory / ".b-1.tmp"));
  auto back = read_build_record_document(records_, "b-1");
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ(**back, doc);

  auto twice = store_build_record_document(records_, "b-1", record("b-1"));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind, K::already_exists);
  EXPECT_EQ(twice.error().message, "build record already exists; history is immutable");
  EXPECT_EQ(**read_build_record_document(records_, "b-1"), doc);

  auto missing = read_build_record_document(records_, "b-9");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(JobDocumentsTest, StartUpSweepRemovesLeftoverTemporaries) {
  put(plans_, ".p.tmp", "half");
  put(plans_, ".other.tmp", "half");
  put(plans_, "p.json", "{}");
  put(plans_, "keep.tmp", "not ours");
  put(plans_, ".tmp", "not ours");
  put(records_, ".r.tmp", "half");
  fs::create_directories(records_.directory / ".dir.tmp");
  const std::vector<fs::path> folders = {plans_.directory, records_.directory, dir_ / "production" / "evidence"};
  EXPECT_EQ(sweep_temporary_documents(folders, plans_.diagnostics), 3u);
  EXPECT_FALSE(fs::exists(plans_.directory / ".p.tmp"));
  EXPECT_FALSE(fs::exists(plans_.directory / ".other.tmp"));
  EXPECT_FALSE(fs::exists(records_.directory / ".r.tmp"));
  EXPECT_TRUE(fs::exists(plans_.directory / "p.json"));
  EXPECT_TRUE(fs::exists(plans_.directory / "keep.tmp"));
  EXPECT_TRUE(fs::exists(plans_.directory / ".tmp"));
  ASSERT_EQ(lines_.size(), 1u);  // the folder named like a temporary file stays, reported
  EXPECT_NE(lines_[0].find(".dir.tmp"), std::string::npos);

  // After the sweep the id can be written again.
  EXPECT_TRUE(write_plan_document(plans_.directory, "p", draft("p")).has_value());
  EXPECT_TRUE(store_build_record_document(records_, "r", record("r")).has_value());
}

// A store folder, or the stores' root "production", planted as a link to a folder outside: every
// operation is refused with the store's error and nothing outside is written or removed.
TEST_F(JobDocumentsTest, LinkedStoreFoldersAreRefused) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  const fs::path production = dir_ / "production";
  const fs::path outside = dir_ / "outside";
  // Each act tells whether the store refused it.
  struct Case {
    std::string link, act;
    std::function<bool()> refused;
  };
  const JobDocumentStore plans{production / "plans", {}};
  const JobDocumentStore records{production / "records", {}};
  const JobDocumentStore inspections{production / "inspections", {}};
  const JobDocumentStore evidence{production / "evidence", {}};
  const RecipeDocumentStore recipes{production / "recipes", [] { return std::string("t"); }};
  const json::Value inspection =
      parse(R"({"schemaVersion":"0.1","inspectionId":"i-1","avatarRef":{"ref":"a"},"dimensions":[]})");
  auto file_system = [](const auto& result) {
    return !result.has_value() && result.error().kind == K::file_system;
  };
  auto storage_failure = [](const auto& result) {
    return !result.has_value() && std::holds_alternative<RecipeStoreError::StorageFailure>(result.error().kind);
  };
  const fs::path all[] = {plans.directory, records.directory, inspections.directory, evidence.directory,
                          recipes.directory};
  const Case cases[] = {
      {"plans", "write", [&] { return file_system(write_plan_document(plans.directory, "p-2", draft("p-2"))); }},
      {"plans", "approve", [&] { return file_system(approve_plan_document(plans, "keep")); }},
      {"plans", "list", [&] { return file_system(list_plan_documents(plans)); }},
      {"records", "store", [&] { return file_system(store_build_record_document(records, "b-2", record("b-2"))); }},
      {"inspections", "store", [&] { return file_system(store_inspection_document(inspections, "i-1", inspection)); }},
      {"evidence", "list", [&] { return file_system(list_production_evidence_ids(evidence)); }},
      {"recipes", "save",
       [&] { return storage_failure(save_stored_recipe_document(recipes, "keep", parse("{}"), 1)); }},
      {"recipes", "delete", [&] { return storage_failure(delete_stored_recipe_document(recipes, "keep", 1)); }},
      {"recipes", "list", [&] { return storage_failure(list_stored_recipe_documents(recipes)); }},
      {"production", "write", [&] { return file_system(write_plan_document(plans.directory, "p-2", draft("p-2"))); }},
      {"production", "sweep", [&] { return sweep_temporary_documents(all, {}) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link + " " + c.act);
    fs::remove_all(production);
    fs::remove_all(outside);
    // What the outside folder holds: a document of each store (a stored recipe for "recipes") and
    // a temporary file the sweep would remove.
    const fs::path target = outside / c.link;
    for (const fs::path& folder : all) {
      const fs::path there = c.link == "production" ? target / folder.filename() : target;
      if (c.link != "production" && folder.filename() != c.link) continue;
      fs::create_directories(there);
      const std::string keep = folder.filename() == "recipes"
                                   ? R"({"recipe":{},"revision":1,"updatedAt":"t"})"
                                   : R"({"schemaVersion":"0.3","planId":"keep","status":"draft"})";
      std::ofstream(there / "keep.json", std::ios::binary) << keep;
      std::ofstream(there / ".left.tmp", std::ios::binary) << "x";
    }
    fs::create_directories(c.link == "production" ? dir_.path() : production);
    fs::create_directory_symlink(target, c.link == "production" ? production : production / c.link);
    const std::string before = telvo::testing::folder_tree_text(outside);
    EXPECT_TRUE(c.refused());
    EXPECT_EQ(telvo::testing::folder_tree_text(outside), before);
  }
}

}  // namespace job_documents_test
}  // namespace telvo::orchestrator

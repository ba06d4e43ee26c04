// The recipe selection draft store and its requests: creation and revisions, conflicts, id and
// selection forms, refused changes that write nothing, stored files that do not read, and the
// list in id order.
#include "acquisition/recipe_drafts/recipe_drafts.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/named_methods.hpp"

namespace telvo::acquisition {
namespace {

json::Value draft_params(std::string_view text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

std::string draft_text_of(const json::Value& value) {
  std::string out;
  json::write_json_value(value, out);
  return out;
}

const std::string kLocal = "sha256:" + std::string(64, 'c');

std::string save_params(const std::string& id, std::uint64_t base, const std::string& title,
                        const std::string& selections = "[]") {
  return R"({"schemaVersion":"0.1","draftId":")" + id + R"(","title":")" + title +
         R"(","baseRevision":)" + std::to_string(base) + R"(,"selections":)" + selections + "}";
}

class RecipeDrafts : public ::testing::Test {
 protected:
  Result<json::Value, DraftFailure> run(std::string_view method, std::string_view p) {
    return run_recipe_draft_request(*store, telvo::test::recipe_draft_method(method), draft_params(p));
  }
  std::string outcome(std::string_view method, std::string_view p) {
    auto r = run(method, p);
    return r ? "ok" : std::string(to_string(r.error()));
  }
  std::string file_text(const std::string& id) {
    std::ifstream in(dir.path() / "drafts" / (id + ".json"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  telvo::testing::TempDir dir;
  std::shared_ptr<telvo::testing::FakeClock> clock = std::make_shared<telvo::testing::FakeClock>();
  std::shared_ptr<RecipeDraftStore> store = new_recipe_draft_store(dir.path() / "drafts", clock);
};

TEST_F(RecipeDrafts, SaveCreatesThenRevisesAgainstTheStoredRevision) {
  const std::string id = "recipe-draft-one";
  const std::string sel = R"([{"identity":"booth:12","displayName":"Hat","source":"cloud"}])";
  auto created = run("recipeDraft.save", save_params(id, 0, "First", sel));
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(draft_text_of(*created),
            R"({"revision":1,"updatedAt":"2026-01-01T00:00:00.000Z","document":{)"
            R"("schemaVersion":"0.1","kind":"selection_draft","draftId":"recipe-draft-one",)"
            R"("title":"First","createdAt":"2026-01-01T00:00:00.000Z","selections":[{)"
            R"("identity":"booth:12","displayName":"Hat","source":"cloud","variantName":null,)"
            R"("shopName":null,"warehouseItemId":null}]}})");
  EXPECT_EQ(outcome("recipeDraft.save", save_params(id, 0, "Again")), "revision_conflict");
  EXPECT_EQ(outcome("recipeDraft.save", save_params(id, 2, "Ahead")), "revision_conflict");
  EXPECT_EQ(outcome("recipeDraft.save", save_params("recipe-draft-none", 1, "X")),
            "draft_not_found");

  clock->set("2026-02-01T00:00:00.000Z");
  auto revised = run("recipeDraft.save", save_params(id, 1, "Second"));
  ASSERT_TRUE(revised.has_value());
  EXPECT_EQ(draft_text_of(*revised->as_object().find("revision")), "2");
  EXPECT_EQ(revised->as_object().find("document")->as_object().find("createdAt")->as_string(),
            "2026-01-01T00:00:00.000Z");
  // The same content again is no new revision.
  auto same = run("recipeDraft.save", save_params(id, 2, "Second"));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(draft_text_of(*same->as_object().find("revision")), "2");

  auto got = run("recipeDraft.get", R"({"schemaVersion":"0.1","draftId":"recipe-draft-one"})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(draft_text_of(*got), draft_text_of(*same));
  EXPECT_EQ(outcome("recipeDraft.get", R"({"schemaVersion":"0.1","draftId":"recipe-draft-x"})"),
            "draft_not_found");
}

TEST_F(RecipeDrafts, AddSelectionAppendsOnlyNewItems) {
  const std::string id = "recipe-draft-add";
  const std::string hat = R"({"identity":"booth:12","displayName":"Hat","source":"cloud"})";
  const std::string local = R"({"identity":")" + kLocal +
                            R"(","displayName":"Mine","source":"local","warehouseItemId":"w1"})";
  ASSERT_EQ(outcome("recipeDraft.save", save_params(id, 0, "T", "[" + hat + "]")), "ok");
  const std::string add = R"({"schemaVersion":"0.1","draftId":")" + id +
                          R"(","baseRevision":1,"selections":[)" + hat + "," + local + "]}";
  auto added = run("recipeDraft.addSelection", add);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(draft_text_of(*added->as_object().find("revision")), "2");
  EXPECT_EQ(added->as_object().find("document")->as_object().find("selections")->as_array().size(),
            2u);
  EXPECT_EQ(outcome("recipeDraft.addSelection", add), "revision_conflict");
  EXPECT_EQ(outcome("recipeDraft.addSelection",
                    R"({"schemaVersion":"0.1","draftId":"recipe-draft-zz","baseRevision":1,"selections":[]})"),
            "draft_not_found");
}

TEST_F(RecipeDrafts, RefusedRequestsWriteNothing) {
  const std::string cloud_with_item =
      R"([{"identity":"booth:1","displayName":"a","source":"cloud","warehouseItemId":"w"}])";
  struct Case {
    std::string name, method, params;
  };
  const Case cases[] = {
      {"short id", "recipeDraft.save", save_params("recipe-draft-", 0, "T")},
      {"other prefix", "recipeDraft.save", save_params("draft-1", 0, "T")},
      {"path in id", "recipeDraft.save", save_params("recipe-draft-../x", 0, "T")},
      {"long id", "recipeDraft.save", save_params("recipe-draft-" + std::string(101, 'a'), 0, "T")},
      {"control in title", "recipeDraft.save", save_params("recipe-draft-a", 0, "a\\u0007b")},
      {"leading zero", "recipeDraft.save",
       save_params("recipe-draft-a", 0, "T",
                   R"([{"identity":"booth:012","displayName":"a","source":"cloud"}])")},
      {"cloud with warehouse item", "recipeDraft.save", save_params("recipe-draft-a", 0, "T", cloud_with_item)},
      {"upper-case digest", "recipeDraft.save",
       save_params("recipe-draft-a", 0, "T",
                   R"([{"identity":"sha256:)" + std::string(64, 'C') +
                       R"(","displayName":"a","source":"local"}])")},
      {"unknown source", "recipeDraft.save",
       save_params("recipe-draft-a", 0, "T",
                   R"([{"identity":"booth:1","displayName":"a","source":"shop"}])")},
      {"schema 0.2", "recipeDraft.save",
       R"({"schemaVersion":"0.2","draftId":"recipe-draft-a","title":"T","baseRevision":0,"selections":[]})"},
      {"unknown key", "recipeDraft.save",
       R"({"schemaVersion":"0.1","draftId":"recipe-draft-a","title":"T","baseRevision":0,"selections":[],"x":1})"},
      {"list with extra key", "recipeDraft.list", R"({"schemaVersion":"0.1","x":1})"},
      {"list of null", "recipeDraft.list", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.method, c.params), "invalid_params") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "drafts"));
}

TEST_F(RecipeDrafts, ListsByIdAndFailsOnStoredFilesThatDoNotRead) {
  EXPECT_EQ(draft_text_of(*run("recipeDraft.list", R"({"schemaVersion":"0.1"})")), R"({"entries":[]})");
  ASSERT_EQ(outcome("recipeDraft.save", save_params("recipe-draft-b", 0, "B")), "ok");
  ASSERT_EQ(outcome("recipeDraft.save", save_params("recipe-draft-a", 0, "A")), "ok");
  {
    std::ofstream other(dir.path() / "drafts" / "notes.txt");
    other << "not a draft";
  }
  EXPECT_EQ(draft_text_of(*run("recipeDraft.list", R"({"schemaVersion":"0.1"})")),
            R"({"entries":[{"draftId":"recipe-draft-a","title":"A","revision":1,)"
            R"("updatedAt":"2026-01-01T00:00:00.000Z"},{"draftId":"recipe-draft-b","title":"B",)"
            R"("revision":1,"updatedAt":"2026-01-01T00:00:00.000Z"}]})");

  struct Case {
    std::string name, contents;
  };
  const std::string draft_b =
      R"({"schemaVersion":"0.1","kind":"selection_draft","draftId":"recipe-draft-b","title":"B","createdAt":"t","selections":[]})";
  const Case cases[] = {
      {"not json", "{"},
      {"other kind", R"({"recipe":{"schemaVersion":"0.1","kind":"recipe","draftId":"recipe-draft-b","title":"B","createdAt":"t","selections":[]},"revision":1,"updatedAt":"t"})"},
      {"other id", R"({"recipe":{"schemaVersion":"0.1","kind":"selection_draft","draftId":"recipe-draft-c","title":"B","createdAt":"t","selections":[]},"revision":1,"updatedAt":"t"})"},
      {"no revision", R"({"recipe":)" + draft_b + R"(,"updatedAt":"t"})"},
  };
  for (const auto& c : cases) {
    {
      std::ofstream out(dir.path() / "drafts" / "recipe-draft-b.json", std::ios::trunc);
      out << c.contents;
    }
    EXPECT_EQ(outcome("recipeDraft.list", R"({"schemaVersion":"0.1"})"), "store_failed") << c.name;
    EXPECT_EQ(outcome("recipeDraft.get", R"({"schemaVersion":"0.1","draftId":"recipe-draft-b"})"),
              "store_failed")
        << c.name;
    EXPECT_EQ(outcome("recipeDraft.save", save_params("recipe-draft-b", 1, "C")), "store_failed")
        << c.name;
    EXPECT_EQ(file_text("recipe-draft-b"), c.contents) << c.name;
  }
}

}  // namespace
}  // namespace telvo::acquisition

// The persisted format of the library database: exactly the tables (STRICT where required),
// columns, keys, indexes and trigger of the schema, and the constraints that guard its rows.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bdl_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

// One column as "name type [nn] [=default] [pkN]"; the key columns of a STRICT table read as
// NOT NULL whether or not they say so.
struct ExpectedTable {
  std::string name;
  bool strict;
  std::vector<std::string> columns;
  std::vector<std::string> foreign_keys;  // "from>table.to" with " cascade" for ON DELETE CASCADE
};

const std::vector<ExpectedTable>& expected_tables() {
  static const std::vector<ExpectedTable> tables = {
      {"bdl_meta", true, {"key TEXT nn pk1", "value TEXT nn"}, {}},
      {"products",
       true,
       {"product_id TEXT nn pk1",
        "native_product_id TEXT nn",
        "source_url TEXT nn",
        "final_url TEXT",
        "status TEXT nn",
        "source_locale TEXT",
        "source_category TEXT",
        "title TEXT",
        "description TEXT",
        "age_restriction TEXT",
        "adult INTEGER nn =0",
        "availability TEXT",
        "price_amount TEXT",
        "price_currency TEXT",
        "shop_name TEXT",
        "shop_url TEXT",
        "image_urls TEXT",
        "video_urls TEXT",
        "subproducts TEXT",
        "search_text_normalized TEXT",
        "source_published_at TEXT",
        "content_hash TEXT nn",
        "observed_at TEXT nn",
        "run_id TEXT",
        "processor_version TEXT nn",
        "robots_sha256 TEXT",
        "robots_url TEXT",
        "missing_fields TEXT",
        "library_type TEXT",
        "variant_name TEXT"},
       {}},
      {"term_observations",
       true,
       {"observation_id INTEGER pk1", "product_id TEXT nn", "kind TEXT nn", "source_kind TEXT nn",
        "source_url TEXT", "source_sha256 TEXT", "term_key TEXT", "extracted_by TEXT nn",
        "note TEXT", "observed_at TEXT nn"},
       {"product_id>products.product_id"}},
      {"compatibility_observations",
       true,
       {"observation_id INTEGER pk1", "product_id TEXT nn", "raw_quote TEXT nn",
        "source_span TEXT nn", "confirmed_by_human INTEGER nn =0", "observed_at TEXT nn"},
       {"product_id>products.product_id"}},
      {"download_events",
       true,
       {"event_id INTEGER pk1", "download_id TEXT nn", "attempt INTEGER nn", "kind TEXT nn",
        "source_url TEXT nn", "initiated_from_page_url TEXT", "url_chain TEXT",
        "suggested_file_name TEXT", "stored_path TEXT", "expected_bytes INTEGER",
        "received_bytes INTEGER", "resumable INTEGER nn =0", "failure_kind TEXT",
        "occurred_at TEXT nn"},
       {}},
      {"local_artifacts",
       true,
       {"artifact_sha256 TEXT nn pk1", "size_bytes INTEGER nn", "suggested_file_name TEXT",
        "inspection_state TEXT nn", "rejection_reason TEXT", "inspected_at TEXT",
        "download_id TEXT", "first_seen_at TEXT nn"},
       {}},
      {"warehouse_items",
       true,
       {"warehouse_item_id TEXT nn pk1", "display_name TEXT nn", "folder_name TEXT nn",
        "kind TEXT nn", "artifact_mode TEXT", "created_at TEXT nn"},
       {}},
      {"artifact_copies",
       true,
       {"copy_id TEXT nn pk1", "artifact_sha256 TEXT nn", "warehouse_item_id TEXT nn",
        "relative_path TEXT nn", "stored_path TEXT nn", "role TEXT nn", "created_at TEXT nn"},
       {"artifact_sha256>local_artifacts.artifact_sha256",
        "warehouse_item_id>warehouse_items.warehouse_item_id"}},
      {"artifact_mappings",
       true,
       {"artifact_sha256 TEXT nn pk1", "product_id TEXT nn pk2", "native_subproduct_id TEXT",
        "channel TEXT", "mapped_at TEXT nn"},
       {"artifact_sha256>local_artifacts.artifact_sha256", "product_id>products.product_id"}},
      {"dependency_observations",
       true,
       {"observation_id INTEGER pk1", "product_id TEXT nn", "dep_kind TEXT nn", "dep_name TEXT nn",
        "raw_quote TEXT nn", "source_span TEXT nn", "version_hint TEXT",
        "resolved_ref_product_id TEXT", "resolution_evidence TEXT",
        "confirmed_by_human INTEGER nn =0", "extraction_method TEXT nn", "extracted_by TEXT nn",
        "observed_at TEXT nn", "processor_version TEXT nn", "content_hash TEXT", "run_id TEXT"},
       {"product_id>products.product_id", "resolved_ref_product_id>products.product_id"}},
      {"product_downloadables",
       false,
       {"downloadable_id INTEGER pk1", "product_id TEXT nn", "anchor_text TEXT nn",
        "first_seen_at TEXT nn", "last_seen_at TEXT nn", "last_seen_run_id TEXT",
        "library_type TEXT"},
       {"product_id>products.product_id"}},
      {"managed_library_files",
       true,
       {"downloadable_id INTEGER pk1", "copy_id TEXT nn", "download_id TEXT nn",
        "bound_at TEXT nn"},
       {"downloadable_id>product_downloadables.downloadable_id",
        "copy_id>artifact_copies.copy_id cascade"}},
      {"product_library_memberships",
       true,
       {"product_id TEXT nn pk1", "library_type TEXT nn pk2", "first_seen_at TEXT nn",
        "last_seen_at TEXT nn"},
       {"product_id>products.product_id"}},
      {"superseded_generated_copies",
       true,
       {"copy_id TEXT nn pk1", "replaced_original_sha256 TEXT nn", "superseded_at TEXT nn"},
       {"copy_id>artifact_copies.copy_id cascade",
        "replaced_original_sha256>local_artifacts.artifact_sha256"}},
      {"archive_members",
       true,
       {"copy_id TEXT nn pk1", "parent_copy_id TEXT nn", "parent_sha256 TEXT nn",
        "member_path TEXT nn"},
       {"copy_id>artifact_copies.copy_id cascade", "parent_copy_id>artifact_copies.copy_id",
        "parent_sha256>local_artifacts.artifact_sha256"}},
      {"archive_expansions",
       true,
       {"parent_copy_id TEXT nn pk1", "parent_sha256 TEXT nn", "state TEXT nn", "error_code TEXT",
        "updated_at TEXT nn"},
       {"parent_copy_id>artifact_copies.copy_id cascade",
        "parent_sha256>local_artifacts.artifact_sha256"}},
      {"library_entry_metadata",
       true,
       {"warehouse_item_id TEXT nn pk1", "revision INTEGER nn", "product_id TEXT",
        "thumbnail_ref TEXT", "updated_at TEXT nn"},
       {"warehouse_item_id>warehouse_items.warehouse_item_id", "product_id>products.product_id"}},
      {"library_entry_metadata_commands",
       true,
       {"command_id TEXT nn pk1", "fingerprint TEXT nn", "result_json TEXT nn"},
       {}},
      {"removed_local_entries",
       true,
       {"warehouse_item_id TEXT nn pk1", "removed_at TEXT nn"},
       {"warehouse_item_id>warehouse_items.warehouse_item_id"}},
      {"removed_local_entry_commands",
       true,
       {"command_id TEXT nn pk1", "fingerprint TEXT nn", "result_json TEXT nn"},
       {}},
      {"removed_library_cards",
       true,
       {"kind TEXT nn pk1", "target_id TEXT nn pk2", "removed_at TEXT nn"},
       {}},
      {"removed_library_card_commands",
       true,
       {"command_id TEXT nn pk1", "fingerprint TEXT nn", "result_json TEXT nn"},
       {}},
      {"product_description_links",
       true,
       {"product_id TEXT nn pk1", "target_ids TEXT nn", "content_hash TEXT nn",
        "observed_at TEXT nn"},
       {"product_id>products.product_id"}},
      {"product_terms_snapshots",
       true,
       {"product_id TEXT nn pk1", "observed_at TEXT nn", "problem TEXT"},
       {"product_id>products.product_id"}},
      {"terms_sources",
       true,
       {"source_id TEXT nn pk1", "source_kind TEXT nn", "source_url TEXT nn", "google_file_id TEXT",
        "status TEXT nn", "fetched_at TEXT", "sha256 TEXT", "parser_version TEXT", "problem TEXT"},
       {}},
      {"product_terms_sources",
       true,
       {"product_id TEXT nn pk1", "source_id TEXT nn pk2"},
       {"product_id>products.product_id", "source_id>terms_sources.source_id"}},
      {"vn3_documents",
       true,
       {"source_id TEXT nn pk1", "sha256 TEXT nn pk2", "parser_version TEXT nn pk3",
        "status TEXT nn", "generator_version TEXT", "vn3_version TEXT", "language TEXT",
        "content_title TEXT", "licensor TEXT", "credit_notation TEXT", "hashtags TEXT nn",
        "agreement_version TEXT", "special_note TEXT", "warnings TEXT nn"},
       {"source_id>terms_sources.source_id"}},
      {"vn3_document_items",
       true,
       {"source_id TEXT nn pk1", "sha256 TEXT nn pk2", "parser_version TEXT nn pk3",
        "item TEXT nn pk4", "term_key TEXT nn", "value TEXT nn", "condition TEXT",
        "raw_text TEXT nn", "summary_raw_text TEXT"},
       {"source_id>vn3_documents.source_id", "sha256>vn3_documents.sha256",
        "parser_version>vn3_documents.parser_version"}},
  };
  return tables;
}

// Indexes made by CREATE INDEX ("c") and by UNIQUE constraints ("u"): "origin table(columns)".
const std::map<std::string, std::string> kNamedIndexes = {
    {"idx_download_events_id", "download_events(download_id,attempt)"},
    {"idx_download_events_kind", "download_events(kind)"},
    {"idx_artifacts_state", "local_artifacts(inspection_state)"},
    {"idx_copies_artifact", "artifact_copies(artifact_sha256)"},
    {"idx_artifact_product", "artifact_mappings(product_id)"},
    {"idx_products_category", "products(source_category)"},
    {"idx_products_status", "products(status)"},
    {"idx_products_search", "products(search_text_normalized)"},
    {"idx_term_obs_product", "term_observations(product_id)"},
    {"idx_term_obs_key", "term_observations(term_key)"},
    {"idx_term_obs_kind", "term_observations(kind)"},
    {"idx_compat_product", "compatibility_observations(product_id)"},
    {"idx_dep_obs_product", "dependency_observations(product_id)"},
    {"idx_dep_obs_kind", "dependency_observations(dep_kind)"},
    {"idx_dep_obs_name", "dependency_observations(dep_name)"},
    {"idx_product_downloadables_product", "product_downloadables(product_id)"},
};
const std::multiset<std::string> kUniqueConstraints = {
    "download_events(download_id,attempt,kind,occurred_at)", "warehouse_items(folder_name)",
    "artifact_copies(warehouse_item_id,relative_path)",      "managed_library_files(copy_id)",
    "archive_members(parent_copy_id,member_path)",
};

// A text column of the current row, "" for NULL.
std::string text_at(const core::Statement& statement, int column) {
  return statement.read_optional_text(column)->value_or("");
}

std::vector<std::string> rows(core::Connection& db, const std::string& sql) {
  std::vector<std::string> out;
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << sql;
  if (!statement) return out;
  while (*statement->step() == core::Step::Row) out.push_back(text_at(*statement, 0));
  return out;
}

std::string index_columns(core::Connection& db, const std::string& index) {
  std::string columns;
  for (const std::string& column :
       rows(db, "SELECT name FROM pragma_index_info('" + index + "') ORDER BY seqno")) {
    if (!columns.empty()) columns += ',';
    columns += column;
  }
  return columns;
}

TEST(BdlSchema, HasExactlyTheTablesColumnsKeysIndexesAndTrigger) {
  testing::TempDir dir;
  auto store = open_bdl_store(dir / "bdl.db");
  ASSERT_TRUE(store.has_value()) << store.error().to_string();
  core::Connection db = open_raw(dir / "bdl.db");

  std::map<std::string, bool> actual_strict;
  {
    auto statement = db.prepare(
        "SELECT name, strict FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
        "AND name NOT LIKE 'sqlite_%'");
    ASSERT_TRUE(statement.has_value());
    while (*statement->step() == core::Step::Row) {
      actual_strict[text_at(*statement, 0)] = *statement->read_int64(1) != 0;
    }
  }
  std::map<std::string, bool> expected_strict;
  for (const ExpectedTable& table : expected_tables()) expected_strict[table.name] = table.strict;
  EXPECT_EQ(actual_strict, expected_strict);

  for (const ExpectedTable& table : expected_tables()) {
    std::vector<std::string> columns;
    auto info =
        db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                   table.name + "') ORDER BY cid");
    ASSERT_TRUE(info.has_value());
    while (*info->step() == core::Step::Row) {
      std::string column = text_at(*info, 0) + " " + text_at(*info, 1);
      if (*info->read_int64(2) != 0) column += " nn";
      if (const auto value = *info->read_optional_text(3)) column += " =" + *value;
      if (*info->read_int64(4) != 0) column += " pk" + std::to_string(*info->read_int64(4));
      columns.push_back(column);
    }
    EXPECT_EQ(columns, table.columns) << table.name;

    std::set<std::string> keys;
    auto fks =
        db.prepare("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" +
                   table.name + "')");
    ASSERT_TRUE(fks.has_value());
    while (*fks->step() == core::Step::Row) {
      std::string key = text_at(*fks, 0) + ">" + text_at(*fks, 1) + "." + text_at(*fks, 2);
      if (text_at(*fks, 3) == "CASCADE") key += " cascade";
      keys.insert(key);
    }
    EXPECT_EQ(keys, std::set<std::string>(table.foreign_keys.begin(), table.foreign_keys.end()))
        << table.name;
  }

  std::map<std::string, std::string> named;
  std::multiset<std::string> unique;
  for (const ExpectedTable& table : expected_tables()) {
    auto list = db.prepare("SELECT name, origin FROM pragma_index_list('" + table.name + "')");
    ASSERT_TRUE(list.has_value());
    while (*list->step() == core::Step::Row) {
      const std::string name = text_at(*list, 0);
      const std::string origin = text_at(*list, 1);
      const std::string described = table.name + "(" + index_columns(db, name) + ")";
      if (origin == "c") named[name] = described;
      if (origin == "u") unique.insert(described);
    }
  }
  EXPECT_EQ(named, kNamedIndexes);
  EXPECT_EQ(unique, kUniqueConstraints);

  EXPECT_EQ(
      rows(db, "SELECT name || ' on ' || tbl_name FROM sqlite_schema WHERE type = 'trigger'"),
      std::vector<std::string>{"vn3_items_require_recognized_document on vn3_document_items"});
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_schema WHERE type = 'view'"),
            std::vector<std::string>{});
}

// Rows every constraint case can refer to.
constexpr const char* kBaseRows = R"sql(
INSERT INTO products (product_id, native_product_id, source_url, status, content_hash,
                      observed_at, processor_version)
VALUES ('booth:1', '1', 'u', 'complete', 'h', 't', 'p');
INSERT INTO local_artifacts (artifact_sha256, size_bytes, inspection_state, first_seen_at)
VALUES ('sha256:a', 1, 'untrusted', 't');
INSERT INTO warehouse_items (warehouse_item_id, display_name, folder_name, kind, created_at)
VALUES ('whi-1', 'd', 'whi-1', 'imported_material', 't');
INSERT INTO artifact_copies (copy_id, artifact_sha256, warehouse_item_id, relative_path,
                             stored_path, role, created_at)
VALUES ('cpy-1', 'sha256:a', 'whi-1', 'a.zip', 's', 'original', 't'),
       ('cpy-2', 'sha256:a', 'whi-1', 'a/b', 's', 'original', 't'),
       ('cpy-3', 'sha256:a', 'whi-1', 'a/c', 's', 'original', 't');
INSERT INTO product_downloadables (downloadable_id, product_id, anchor_text, first_seen_at,
                                   last_seen_at)
VALUES (10, 'booth:1', 'file', 't', 't');
INSERT INTO terms_sources (source_id, source_kind, source_url, google_file_id, status)
VALUES ('drive:abc', 'drive', 'u', 'abc', 'pending');
)sql";

struct ConstraintCase {
  std::string name;
  std::string setup;      // run first, must succeed
  std::string statement;  // the statement under test
  std::string failure;    // "" when it must succeed, else a part of SQLite's message
  std::string check;      // "" or a query that must then give "1"
};

const std::string kDoc = std::string(64, 'a');

TEST(BdlSchema, ConstraintsGuardTheirRows) {
  testing::TempDir dir;
  auto store = open_bdl_store(dir / "bdl.db");
  ASSERT_TRUE(store.has_value());
  core::Connection db = open_raw(dir / "bdl.db");
  exec_sql(db, kBaseRows);

  const std::string doc = "'" + kDoc + "'";
  const std::string vn3_doc =
      "INSERT INTO vn3_documents (source_id, sha256, parser_version, status, generator_version, "
      "vn3_version, language, hashtags, warnings) VALUES ('drive:abc', " +
      doc + ", 'p1', ";
  const std::string item =
      "INSERT INTO vn3_document_items (source_id, sha256, parser_version, item, term_key, value, "
      "condition, raw_text) VALUES ('drive:abc', " +
      doc + ", 'p1', ";
  const std::string parsed_doc = vn3_doc + "'parsed', '1.10', '1.10', 'ja', '[]', '[]')";
  const std::string unsupported_doc = vn3_doc + "'unsupported', NULL, NULL, NULL, '[]', '[]')";

  const std::vector<ConstraintCase> cases = {
      {"copy delete cascades to managed file and superseded mark",
       "INSERT INTO managed_library_files VALUES (10, 'cpy-1', 'd', 't');"
       "INSERT INTO superseded_generated_copies VALUES ('cpy-1', 'sha256:a', 't');",
       "DELETE FROM artifact_copies WHERE copy_id = 'cpy-1'", "",
       "SELECT (SELECT count(*) FROM managed_library_files) + "
       "(SELECT count(*) FROM superseded_generated_copies) = 0"},
      {"bound downloadable cannot be deleted",
       "INSERT INTO managed_library_files VALUES (10, 'cpy-1', 'd', 't');",
       "DELETE FROM product_downloadables WHERE downloadable_id = 10", "FOREIGN KEY", ""},
      {"downloadables follow type affinity", "",
       "INSERT INTO product_downloadables VALUES (11, 'booth:1', 42, 't', 't', NULL, NULL)", "",
       "SELECT typeof(anchor_text) = 'text' FROM product_downloadables WHERE downloadable_id = 11"},
      {"downloadables take a blob as text", "",
       "INSERT INTO product_downloadables VALUES (11, 'booth:1', X'00', 't', 't', NULL, NULL)", "",
       ""},
      {"strict table refuses a blob as text", "", "INSERT INTO bdl_meta VALUES ('k', X'00')",
       "cannot store BLOB value in TEXT column", ""},
      {"strict table refuses text as integer", "", "UPDATE products SET adult = 'yes'",
       "cannot store TEXT value in INTEGER column", ""},
      {"resolved dependency needs evidence", "",
       "INSERT INTO dependency_observations (product_id, dep_kind, dep_name, raw_quote, "
       "source_span, resolved_ref_product_id, extraction_method, extracted_by, observed_at, "
       "processor_version) VALUES ('booth:1', 'shader', 'n', 'q', 'body', 'booth:1', 'bullet', "
       "'x', 't', 'p')",
       "CHECK constraint failed", ""},
      {"repeated download event identity",
       "INSERT INTO download_events (download_id, attempt, kind, source_url, occurred_at) "
       "VALUES ('d', 1, 'started', 'u', 't');",
       "INSERT INTO download_events (download_id, attempt, kind, source_url, occurred_at) "
       "VALUES ('d', 1, 'started', 'u', 't')",
       "UNIQUE constraint failed", ""},
      {"download attempt zero", "",
       "INSERT INTO download_events (download_id, attempt, kind, source_url, occurred_at) "
       "VALUES ('d', 0, 'started', 'u', 't')",
       "CHECK constraint failed", ""},
      {"compatibility span title", "",
       "INSERT INTO compatibility_observations (product_id, raw_quote, source_span, observed_at) "
       "VALUES ('booth:1', 'q', 'title', 't')",
       "", ""},
      {"membership library outside the three", "",
       "INSERT INTO product_library_memberships VALUES ('booth:1', 'wishlist', 't', 't')",
       "CHECK constraint failed", ""},
      {"archive member of itself", "",
       "INSERT INTO archive_members VALUES ('cpy-2', 'cpy-2', 'sha256:a', 'b')",
       "CHECK constraint failed", ""},
      {"second member with the same path",
       "INSERT INTO archive_members VALUES ('cpy-2', 'cpy-1', 'sha256:a', 'b');",
       "INSERT INTO archive_members VALUES ('cpy-3', 'cpy-1', 'sha256:a', 'b')",
       "UNIQUE constraint failed", ""},
      {"copy delete cascades to member and expansion rows",
       "INSERT INTO archive_members VALUES ('cpy-2', 'cpy-1', 'sha256:a', 'b');"
       "INSERT INTO archive_expansions VALUES ('cpy-2', 'sha256:a', 'expanded', NULL, 't');",
       "DELETE FROM artifact_copies WHERE copy_id = 'cpy-2'", "",
       "SELECT (SELECT count(*) FROM archive_members) + "
       "(SELECT count(*) FROM archive_expansions) = 0"},
      {"archive parent with members cannot be deleted",
       "INSERT INTO archive_members VALUES ('cpy-2', 'cpy-1', 'sha256:a', 'b');",
       "DELETE FROM artifact_copies WHERE copy_id = 'cpy-1'", "FOREIGN KEY", ""},
      {"description links accept an empty array", "",
       "INSERT INTO product_description_links VALUES ('booth:1', '[]', 'h', 't')", "", ""},
      {"description links refuse an object", "",
       "INSERT INTO product_description_links VALUES ('booth:1', '{}', 'h', 't')",
       "CHECK constraint failed", ""},
      {"description links refuse text that is not JSON", "",
       "INSERT INTO product_description_links VALUES ('booth:1', '[', 'h', 't')",
       "CHECK constraint failed", ""},
      {"drive source without file id", "",
       "INSERT INTO terms_sources (source_id, source_kind, source_url, status) "
       "VALUES ('drive:x', 'drive', 'u', 'link_only')",
       "CHECK constraint failed", ""},
      {"link source with a file id", "",
       "INSERT INTO terms_sources (source_id, source_kind, source_url, google_file_id, status) "
       "VALUES ('link:x', 'link', 'u', 'x', 'pending')",
       "CHECK constraint failed", ""},
      {"link source that is parsed", "",
       "INSERT INTO terms_sources (source_id, source_kind, source_url, status) "
       "VALUES ('https://x', 'link', 'u', 'parsed')",
       "CHECK constraint failed", ""},
      {"link source that is link only", "",
       "INSERT INTO terms_sources (source_id, source_kind, source_url, status) "
       "VALUES ('https://x', 'link', 'u', 'link_only')",
       "", ""},
      {"docs source id not kind and file id", "",
       "INSERT INTO terms_sources (source_id, source_kind, source_url, google_file_id, status) "
       "VALUES ('drive:abc2', 'docs', 'u', 'abc2', 'pending')",
       "CHECK constraint failed", ""},
      {"file id with a character outside the set", "",
       "INSERT INTO terms_sources (source_id, source_kind, source_url, google_file_id, status) "
       "VALUES ('docs:a.b', 'docs', 'u', 'a.b', 'pending')",
       "CHECK constraint failed", ""},
      {"source digest with an upper-case digit", "",
       "UPDATE terms_sources SET sha256 = 'A' || substr('" + kDoc + "', 2)",
       "CHECK constraint failed", ""},
      {"parsed document with another generator", "",
       vn3_doc + "'parsed', '1.12', '1.10', 'ja', '[]', '[]')", "CHECK constraint failed", ""},
      {"unrecognized document without versions", "",
       vn3_doc + "'unrecognized', NULL, NULL, NULL, '[]', '[]')", "", ""},
      {"document hashtags must be an array", "",
       vn3_doc + "'unrecognized', NULL, NULL, NULL, '{}', '[]')", "CHECK constraint failed", ""},
      {"item key of its own letter", parsed_doc + ";",
       item + "'A', 'vn3.A.personal_use', 'permitted', NULL, 'r')", "", ""},
      {"item key of another letter", parsed_doc + ";",
       item + "'B', 'vn3.A.personal_use', 'permitted', NULL, 'r')", "CHECK constraint failed", ""},
      {"item key ending after the second point", parsed_doc + ";",
       item + "'A', 'vn3.A.', 'permitted', NULL, 'r')", "CHECK constraint failed", ""},
      {"item letter Y", parsed_doc + ";", item + "'Y', 'vn3.Y.use', 'permitted', NULL, 'r')",
       "CHECK constraint failed", ""},
      {"unknown value with a condition", parsed_doc + ";",
       item + "'A', 'vn3.A.use', 'unknown', 'non_profit_only', 'r')", "CHECK constraint failed",
       ""},
      {"item of an unsupported document", unsupported_doc + ";",
       item + "'A', 'vn3.A.use', 'permitted', NULL, 'r')",
       "items require a recognized VN3 document", ""},
      {"item without a document", "", item + "'A', 'vn3.A.use', 'permitted', NULL, 'r')",
       "FOREIGN KEY", ""},
  };

  for (const ConstraintCase& c : cases) {
    SCOPED_TRACE(c.name);
    exec_sql(db, "SAVEPOINT constraint_case");
    exec_sql(db, c.setup);
    auto result = db.exec(c.statement);
    if (c.failure.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().message.find(c.failure), std::string::npos)
          << result.error().message;
    }
    if (!c.check.empty()) {
      EXPECT_EQ(query_text(db, c.check), "1");
    }
    exec_sql(db, "ROLLBACK TO constraint_case; RELEASE constraint_case");
  }
}

}  // namespace
}  // namespace telvo::bdl_store::test

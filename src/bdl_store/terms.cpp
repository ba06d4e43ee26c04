#include "bdl_store/terms.hpp"

#include <optional>
#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/json_text.hpp"
#include "bdl_store/store_internal.hpp"

namespace telvo::bdl_store {

using core::SqlValue;

namespace {

BdlError refuse_terms(std::string_view reason) {
  return BdlError::invalid_observation(std::string(reason));
}

bool is_terms_link_kind(std::string_view kind) {
  return kind == "vn3" || kind == "docs" || kind == "link" || kind == "drive";
}

bool is_fetch_status(std::string_view status) {
  return status == "parsed" || status == "failed" || status == "not_public" ||
         status == "unsupported" || status == "unrecognized";
}

BdlResult<void> check_terms_links(const std::vector<TermsLink>& links) {
  for (const TermsLink& link : links) {
    if (!is_terms_link_kind(link.source_kind) ||
        link.source_url.size() > kMaxTermsSourceUrlBytes ||
        link.source_id.size() > kMaxTermsSourceIdBytes) {
      return unexpected(refuse_terms("terms links"));
    }
  }
  return {};
}

BdlResult<void> check_fetch_result(std::string_view status,
                                   const std::optional<TermsDocument>& document) {
  if (!is_fetch_status(status)) return unexpected(refuse_terms("terms result"));
  if (document) {
    const std::size_t max_items = status == "parsed" ? kMaxTermItems : 0;
    if (document->status != status || document->items.size() > max_items) {
      return unexpected(refuse_terms("terms result"));
    }
  } else if (status == "parsed") {
    return unexpected(refuse_terms("missing terms document"));
  }
  return {};
}

BdlResult<bool> has_terms_snapshot(core::Connection& db, std::string_view product_id) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT EXISTS(SELECT 1 FROM product_terms_snapshots WHERE product_id=?1)",
                     product_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return unexpected(BdlError::database("Query returned no rows"));
  TELVO_TRY(std::int64_t found, statement.read_int64(0));
  return found != 0;
}

BdlResult<void> link_terms_source(core::Connection& db, std::string_view product_id,
                                  const TermsLink& link, std::string_view observed_at) {
  const std::string_view status = link.google_file_id ? "pending" : "link_only";
  TELVO_TRY_VOID(
      db.run("INSERT INTO terms_sources(source_id,source_kind,source_url,google_file_id,status) "
             "VALUES (?1,?2,?3,?4,?5) ON CONFLICT(source_id) DO NOTHING",
             link.source_id, link.source_kind, link.source_url, link.google_file_id, status));
  TELVO_TRY_VOID(db.run("INSERT OR IGNORE INTO product_terms_sources VALUES (?1,?2)", product_id,
                        link.source_id));
  if (link.source_kind == "link") return {};
  TELVO_TRY_VOID(db.run(
      "INSERT INTO term_observations(product_id,kind,source_kind,source_url,extracted_by,note,"
      "observed_at) SELECT ?1,'vn3','link',?2,'vn3-parser/1','captured_link',?3 "
      "WHERE NOT EXISTS(SELECT 1 FROM term_observations WHERE product_id=?1 AND source_url=?2 "
      "AND extracted_by='vn3-parser/1')",
      product_id, link.source_url, observed_at));
  return {};
}

BdlResult<void> insert_terms_document(core::Connection& db, std::string_view source_id,
                                      const TermsDocument& document) {
  const std::string hashtags = encode_json_string_list(document.hashtags);
  TELVO_TRY(std::string warnings, write_term_warning_array(document.warnings));
  TELVO_TRY_VOID(
      db.run("INSERT OR IGNORE INTO vn3_documents VALUES "
             "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
             source_id, document.sha256, document.parser_version, document.status,
             document.generator_version, document.vn3_version, document.language,
             document.content_title, document.licensor, document.credit_notation, hashtags,
             document.agreement_version, document.special_note, warnings));
  for (const TermItem& item : document.items) {
    TELVO_TRY_VOID(
        db.run("INSERT OR IGNORE INTO vn3_document_items VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
               source_id, document.sha256, document.parser_version, item.item, item.term_key,
               item.value, item.condition, item.raw_text, item.summary_raw_text));
  }
  return {};
}

BdlResult<std::vector<TermItem>> read_term_items(core::Connection& db, std::string_view source_id,
                                                 std::string_view sha256,
                                                 std::string_view parser_version) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT item,term_key,value,condition,raw_text,summary_raw_text "
                     "FROM vn3_document_items WHERE source_id=?1 AND sha256=?2 AND "
                     "parser_version=?3 ORDER BY item",
                     source_id, sha256, parser_version));
  std::vector<TermItem> items;
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) break;
    TermItem item;
    TELVO_TRY(item.item, statement.read_text(0));
    TELVO_TRY(item.term_key, statement.read_text(1));
    TELVO_TRY(item.value, statement.read_text(2));
    TELVO_TRY(item.condition, statement.read_optional_text(3));
    TELVO_TRY(item.raw_text, statement.read_text(4));
    TELVO_TRY(item.summary_raw_text, statement.read_optional_text(5));
    items.push_back(std::move(item));
  }
  return items;
}

// One document and its items, on the locked connection.
BdlResult<std::optional<TermsDocument>> read_terms_document_rows(core::Connection& db,
                                                                 std::string_view source_id,
                                                                 std::string_view sha256,
                                                                 std::string_view parser_version) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT status,generator_version,vn3_version,language,content_title,licensor,"
                     "credit_notation,hashtags,agreement_version,special_note,warnings "
                     "FROM vn3_documents WHERE source_id=?1 AND sha256=?2 AND parser_version=?3",
                     source_id, sha256, parser_version));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<TermsDocument>();
  TermsDocument document;
  document.sha256 = std::string(sha256);
  document.parser_version = std::string(parser_version);
  TELVO_TRY(document.status, statement.read_text(0));
  TELVO_TRY(document.generator_version, statement.read_optional_text(1));
  TELVO_TRY(document.vn3_version, statement.read_optional_text(2));
  TELVO_TRY(document.language, statement.read_optional_text(3));
  TELVO_TRY(document.content_title, statement.read_optional_text(4));
  TELVO_TRY(document.licensor, statement.read_optional_text(5));
  TELVO_TRY(document.credit_notation, statement.read_optional_text(6));
  TELVO_TRY(std::string hashtags, statement.read_text(7));
  TELVO_TRY(document.agreement_version, statement.read_optional_text(8));
  TELVO_TRY(document.special_note, statement.read_optional_text(9));
  TELVO_TRY(std::string warnings, statement.read_text(10));
  TELVO_TRY(document.items, read_term_items(db, source_id, sha256, parser_version));

  auto tags = parse_json_string_list(hashtags);
  if (!tags) return unexpected(json_error(tags.error()));
  document.hashtags = std::move(tags).value();
  TELVO_TRY(document.warnings, parse_term_warning_list(warnings));
  return std::optional<TermsDocument>(std::move(document));
}

struct SourceRow {
  TermsSource source;
  std::optional<std::string> sha256;
  std::optional<std::string> parser_version;
};

BdlResult<std::vector<SourceRow>> read_source_rows(core::Connection& db,
                                                   std::string_view product_id) {
  TELVO_TRY(
      core::Statement statement,
      db.query("SELECT s.source_id,s.source_kind,s.source_url,s.google_file_id,s.status,"
               "s.fetched_at,s.problem,s.sha256,s.parser_version FROM product_terms_sources p "
               "JOIN terms_sources s USING(source_id) WHERE p.product_id=?1 ORDER BY s.source_id",
               product_id));
  std::vector<SourceRow> rows;
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) break;
    SourceRow r;
    TELVO_TRY(r.source.source_id, statement.read_text(0));
    TELVO_TRY(r.source.source_kind, statement.read_text(1));
    TELVO_TRY(r.source.source_url, statement.read_text(2));
    TELVO_TRY(r.source.google_file_id, statement.read_optional_text(3));
    TELVO_TRY(r.source.status, statement.read_text(4));
    TELVO_TRY(r.source.fetched_at, statement.read_optional_text(5));
    TELVO_TRY(r.source.problem, statement.read_optional_text(6));
    TELVO_TRY(r.sha256, statement.read_optional_text(7));
    TELVO_TRY(r.parser_version, statement.read_optional_text(8));
    rows.push_back(std::move(r));
  }
  return rows;
}

struct TermsSnapshot {
  std::string observed_at;
  std::optional<std::string> problem;
};

BdlResult<std::optional<TermsSnapshot>> read_terms_snapshot(core::Connection& db,
                                                            std::string_view product_id) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT observed_at,problem FROM product_terms_snapshots WHERE product_id=?1",
                     product_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<TermsSnapshot>();
  TermsSnapshot snapshot;
  TELVO_TRY(snapshot.observed_at, statement.read_text(0));
  TELVO_TRY(snapshot.problem, statement.read_optional_text(1));
  return std::optional<TermsSnapshot>(std::move(snapshot));
}

std::string derive_terms_state(const std::optional<TermsSnapshot>& snapshot,
                               const std::vector<TermsSource>& sources) {
  if (snapshot && snapshot->problem) return "unsupported";
  if (!snapshot) return "not_observed";
  std::vector<const std::string*> fetchable;
  for (const TermsSource& source : sources) {
    if (source.google_file_id) fetchable.push_back(&source.status);
  }
  if (fetchable.empty()) return sources.empty() ? "no_vn3" : "link_only";
  std::size_t parsed = 0;
  bool same = true;
  for (const std::string* status : fetchable) {
    if (*status == "parsed") ++parsed;
    if (*status != *fetchable.front()) same = false;
  }
  if (parsed == fetchable.size()) return "parsed";
  if (parsed > 0) return "partial";
  if (same) return *fetchable.front();
  return "partial";
}

// One product's terms on the locked connection.
BdlResult<ProductTerms> read_product_terms_rows(core::Connection& db, std::string_view product_id) {
  TELVO_TRY(std::optional<TermsSnapshot> snapshot, read_terms_snapshot(db, product_id));
  TELVO_TRY(std::vector<SourceRow> rows, read_source_rows(db, product_id));
  ProductTerms terms;
  terms.schema_version = "0.1";
  terms.product_id = std::string(product_id);
  terms.sources.reserve(rows.size());
  for (SourceRow& row : rows) {
    if (row.sha256 && row.parser_version) {
      TELVO_TRY(row.source.document, read_terms_document_rows(db, row.source.source_id,
                                                              *row.sha256, *row.parser_version));
    }
    terms.sources.push_back(std::move(row.source));
  }
  terms.state = derive_terms_state(snapshot, terms.sources);
  if (snapshot) {
    terms.observed_at = std::move(snapshot->observed_at);
    terms.capture_problem = std::move(snapshot->problem);
  }
  return terms;
}

BdlResult<std::vector<ProductDescription>> collect_descriptions(core::Statement& statement) {
  std::vector<ProductDescription> products;
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) break;
    ProductDescription product;
    TELVO_TRY(product.first, statement.read_text(0));
    TELVO_TRY(product.second, statement.read_optional_text(1));
    products.push_back(std::move(product));
  }
  return products;
}

}  // namespace

BdlResult<void> record_terms_links(BdlStore& store, std::string_view product_id,
                                   const std::vector<TermsLink>& links,
                                   std::string_view observed_at, bool only_if_absent) {
  TELVO_TRY_VOID(check_terms_links(links));
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db));
  if (only_if_absent) {
    TELVO_TRY(bool captured, has_terms_snapshot(*db, product_id));
    if (captured) return {};
  }
  const bool cut = links.size() > kMaxTermsLinksPerCapture;
  const SqlValue problem = cut ? SqlValue(std::string_view("source_limit")) : SqlValue(core::SqlNull{});
  TELVO_TRY_VOID(db->run(
      "INSERT INTO product_terms_snapshots(product_id,observed_at,problem) VALUES (?1,?2,?3) "
      "ON CONFLICT(product_id) DO UPDATE SET observed_at=excluded.observed_at,"
      "problem=excluded.problem",
      product_id, observed_at, problem));
  TELVO_TRY_VOID(db->run("DELETE FROM product_terms_sources WHERE product_id=?1", product_id));
  const std::size_t linked = cut ? kMaxTermsLinksPerCapture : links.size();
  for (std::size_t i = 0; i < linked; ++i) {
    TELVO_TRY_VOID(link_terms_source(*db, product_id, links[i], observed_at));
  }
  return transaction.commit();
}

BdlResult<void> record_product_terms_links(BdlStore& store, std::string_view product_id,
                                           const std::vector<TermsLink>& links,
                                           std::string_view observed_at) {
  return record_terms_links(store, product_id, links, observed_at, false);
}

BdlResult<void> record_product_terms_links_if_absent(BdlStore& store,
                                                     std::string_view product_id,
                                                     const std::vector<TermsLink>& links,
                                                     std::string_view observed_at) {
  return record_terms_links(store, product_id, links, observed_at, true);
}

BdlResult<void> store_terms_fetch_result(BdlStore& store, std::string_view source_id,
                                         std::string_view status, std::string_view fetched_at,
                                         const std::optional<std::string>& problem,
                                         const std::optional<TermsDocument>& document) {
  TELVO_TRY_VOID(check_fetch_result(status, document));
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db));
  SqlValue sha256 = core::SqlNull{};
  SqlValue parser_version = core::SqlNull{};
  if (document) {
    TELVO_TRY_VOID(insert_terms_document(*db, source_id, *document));
    sha256 = std::string_view(document->sha256);
    parser_version = std::string_view(document->parser_version);
  }
  TELVO_TRY(std::int64_t changed,
            db->run("UPDATE terms_sources SET status=?2,fetched_at=?3,sha256=?4,"
                    "parser_version=?5,problem=?6 WHERE source_id=?1",
                    source_id, status, fetched_at, sha256, parser_version, problem));
  if (changed == 0) return unexpected(refuse_terms("unknown terms source"));
  TELVO_TRY_VOID(db->run(
      "INSERT INTO term_observations(product_id,kind,source_kind,source_url,source_sha256,"
      "extracted_by,note,observed_at) SELECT p.product_id,'vn3','link',s.source_url,s.sha256,"
      "'vn3-parser/1',s.status,?2 FROM product_terms_sources p JOIN terms_sources s "
      "USING(source_id) WHERE s.source_id=?1 AND NOT EXISTS(SELECT 1 FROM term_observations o "
      "WHERE o.product_id=p.product_id AND o.source_url=s.source_url AND "
      "o.source_sha256 IS s.sha256 AND o.extracted_by='vn3-parser/1' AND o.note=s.status)",
      source_id, fetched_at));
  return transaction.commit();
}

BdlResult<ProductTerms> read_product_terms(BdlStore& store, std::string_view product_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return read_product_terms_rows(*db, product_id);
}

BdlResult<std::vector<ProductTerms>> read_products_terms(BdlStore& store,
                                                         const std::vector<std::string>& product_ids) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  // One read transaction: one snapshot for the whole list, and no transaction set-up per query.
  // A read snapshot's connection is inside its own already (a second BEGIN would fail): the
  // reads share that one.
  std::optional<core::Transaction> transaction;
  if (!db->in_transaction()) {
    TELVO_TRY(core::Transaction begun, core::Transaction::begin(*db, core::TransactionKind::Deferred));
    transaction.emplace(std::move(begun));
  }
  std::vector<ProductTerms> out;
  out.reserve(product_ids.size());
  for (const std::string& product_id : product_ids) {
    TELVO_TRY(ProductTerms terms, read_product_terms_rows(*db, product_id));
    out.push_back(std::move(terms));
  }
  if (transaction) TELVO_TRY_VOID(transaction->commit());
  return out;
}

BdlResult<std::optional<TermsDocument>> read_terms_document(BdlStore& store,
                                                            std::string_view source_id,
                                                            std::string_view sha256,
                                                            std::string_view parser_version) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return read_terms_document_rows(*db, source_id, sha256, parser_version);
}

BdlResult<std::optional<ProductDescription>> read_product_description(
    BdlStore& store, std::string_view product_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(
      core::Statement statement,
      db->query("SELECT product_id,description FROM products WHERE product_id=?1", product_id));
  TELVO_TRY(std::vector<ProductDescription> products, collect_descriptions(statement));
  if (products.empty()) return std::optional<ProductDescription>();
  return std::optional<ProductDescription>(std::move(products.front()));
}

BdlResult<std::vector<ProductDescription>> list_products_needing_terms(BdlStore& store) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(
      core::Statement statement,
      db->query("SELECT p.product_id,p.description FROM products p WHERE p.status='complete' AND "
                "(p.library_type IS NOT NULL OR EXISTS(SELECT 1 FROM artifact_mappings a "
                "WHERE a.product_id=p.product_id)) AND NOT EXISTS(SELECT 1 FROM "
                "removed_library_cards r WHERE r.kind='product' AND r.target_id=p.product_id) "
                "ORDER BY p.product_id"));
  return collect_descriptions(statement);
}

TermsDocument new_unparsed_terms_document(std::string_view status, std::string_view sha256,
                                          std::string_view parser_version,
                                          std::string_view warning_code) {
  TermsDocument document;
  document.sha256 = std::string(sha256);
  document.parser_version = std::string(parser_version);
  document.status = std::string(status);
  document.warnings.push_back(TermWarning{std::string(warning_code), std::nullopt});
  return document;
}

}  // namespace telvo::bdl_store

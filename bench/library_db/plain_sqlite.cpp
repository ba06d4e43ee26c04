#include "plain_sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "bdl_store/bdl_migrations.hpp"
#include "bdl_store/json_text.hpp"
#include "core/unicode_text.hpp"

namespace telvo::bench {

namespace {

[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) fail(db, "prepare");
  return statement;
}

void bind_text(sqlite3_stmt* s, int i, const std::string& text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void bind_optional(sqlite3_stmt* s, int i, const std::optional<std::string>& text) {
  if (text) {
    bind_text(s, i, *text);
  } else {
    sqlite3_bind_null(s, i);
  }
}

void run(sqlite3* db, sqlite3_stmt* s) {
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(db, "step");
  sqlite3_finalize(s);
}

std::string_view column(sqlite3_stmt* s, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return text == nullptr ? std::string_view() : std::string_view(text, sqlite3_column_bytes(s, i));
}

// Same text as the store's product upsert.
constexpr const char* kUpsert =
    "INSERT INTO products (product_id, native_product_id, source_url, final_url, status, "
    "source_locale, source_category, title, description, age_restriction, adult, availability, "
    "price_amount, price_currency, shop_name, shop_url, image_urls, video_urls, subproducts, "
    "search_text_normalized, source_published_at, content_hash, observed_at, run_id, "
    "processor_version, missing_fields, library_type, variant_name) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28) "
    "ON CONFLICT(product_id) DO UPDATE SET "
    "native_product_id = excluded.native_product_id, source_url = excluded.source_url, "
    "status = excluded.status, search_text_normalized = excluded.search_text_normalized, "
    "content_hash = excluded.content_hash, observed_at = excluded.observed_at, "
    "run_id = excluded.run_id, processor_version = excluded.processor_version, "
    "missing_fields = excluded.missing_fields, "
    "library_type = COALESCE(excluded.library_type, products.library_type), "
    "variant_name = COALESCE(excluded.variant_name, products.variant_name), "
    "final_url = COALESCE(excluded.final_url, products.final_url), "
    "source_locale = COALESCE(excluded.source_locale, products.source_locale), "
    "source_category = COALESCE(excluded.source_category, products.source_category), "
    "title = COALESCE(excluded.title, products.title), "
    "description = COALESCE(excluded.description, products.description), "
    "age_restriction = COALESCE(excluded.age_restriction, products.age_restriction), "
    "availability = COALESCE(excluded.availability, products.availability), "
    "price_amount = COALESCE(excluded.price_amount, products.price_amount), "
    "price_currency = COALESCE(excluded.price_currency, products.price_currency), "
    "shop_name = COALESCE(excluded.shop_name, products.shop_name), "
    "shop_url = COALESCE(excluded.shop_url, products.shop_url), "
    "source_published_at = COALESCE(excluded.source_published_at, products.source_published_at), "
    "adult = CASE WHEN excluded.missing_fields LIKE '%adult_badge%' THEN products.adult "
    "ELSE excluded.adult END, "
    "image_urls = CASE WHEN json_array_length(excluded.image_urls) >= "
    "COALESCE(json_array_length(products.image_urls), 0) THEN excluded.image_urls "
    "ELSE products.image_urls END, "
    "video_urls = CASE WHEN json_array_length(excluded.video_urls) >= "
    "COALESCE(json_array_length(products.video_urls), 0) THEN excluded.video_urls "
    "ELSE products.video_urls END, "
    "subproducts = CASE WHEN json_array_length(excluded.subproducts) >= "
    "COALESCE(json_array_length(products.subproducts), 0) THEN excluded.subproducts "
    "ELSE products.subproducts END";

#define QUEUED(NOW)                                                                             \
  "length(p.native_product_id) BETWEEN 1 AND 20 "                                               \
  "AND EXISTS (SELECT 1 FROM product_library_memberships m WHERE m.product_id = p.product_id) " \
  "AND NOT EXISTS (SELECT 1 FROM removed_library_cards r "                                      \
  "WHERE r.kind = 'product' AND r.target_id = p.product_id) "                                   \
  "AND (p.source_category IS NULL OR TRIM(p.source_category) = '' "                             \
  "OR p.shop_name IS NULL OR TRIM(p.shop_name) = '' "                                           \
  "OR p.shop_url IS NULL OR TRIM(p.shop_url) = '' "                                             \
  "OR p.description IS NULL OR TRIM(p.description) = '' "                                       \
  "OR p.source_published_at IS NULL OR TRIM(p.source_published_at) = '') "                      \
  "AND NOT EXISTS (SELECT 1 FROM bdl_meta b "                                                   \
  "WHERE b.key = 'enrich_attempted_at:' || p.product_id "                                       \
  "AND (julianday(b.value) IS NULL OR julianday(b.value) > julianday(" NOW ") - 7))"

constexpr const char* kQueue =
    "SELECT p.product_id FROM products p WHERE " QUEUED("?1")
    " ORDER BY CASE "
    "WHEN EXISTS (SELECT 1 FROM product_library_memberships m "
    "WHERE m.product_id = p.product_id AND m.library_type = 'bought') THEN 0 "
    "WHEN EXISTS (SELECT 1 FROM product_library_memberships m "
    "WHERE m.product_id = p.product_id AND m.library_type = 'gifts') THEN 1 "
    "ELSE 2 END, p.product_id LIMIT ?2";

int classify(std::string_view raw) {
  const std::size_t slash = raw.rfind('/');
  if (slash != std::string_view::npos) raw.remove_prefix(slash + 1);
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
  char word[32];
  if (raw.size() >= sizeof word) return 2;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    word[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(raw[i])));
  }
  word[raw.size()] = 0;
  if (!std::strcmp(word, "instock") || !std::strcmp(word, "instoreonly") ||
      !std::strcmp(word, "limitedavailability")) {
    return 0;
  }
  if (!std::strcmp(word, "soldout") || !std::strcmp(word, "outofstock") ||
      !std::strcmp(word, "discontinued")) {
    return 1;
  }
  return 2;
}

bool contains_lowered(std::string_view text, const std::string& needle, std::string& scratch) {
  scratch.assign(text);
  for (char& c : scratch) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scratch.find(needle) != std::string::npos;
}

}  // namespace

PlainObservation prepare_plain(const bdl_store::ProductObservation& o) {
  PlainObservation p;
  p.source = &o;
  p.image_urls = bdl_store::encode_json_string_list(o.image_urls);
  p.video_urls = bdl_store::encode_json_string_list(o.video_urls);
  p.missing_fields = bdl_store::encode_json_string_list(o.missing_fields);
  nlohmann::ordered_json subs = nlohmann::ordered_json::array();
  auto opt = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  std::vector<std::string_view> parts;
  for (const auto* text : {&o.title, &o.description, &o.shop_name}) {
    if (*text) parts.emplace_back(**text);
  }
  for (const auto& s : o.subproducts) {
    subs.push_back({{"variation_id", opt(s.variation_id)},
                    {"name", opt(s.name)},
                    {"price_amount", opt(s.price_amount)},
                    {"price_currency", opt(s.price_currency)},
                    {"availability", opt(s.availability)}});
    if (s.name) parts.emplace_back(*s.name);
  }
  p.subproducts = subs.dump();
  p.search_text = core::normalize_search_text(parts);
  return p;
}

PlainStore::PlainStore(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    fail(db_, "open");
  }
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA foreign_keys = ON");
  exec("PRAGMA synchronous = FULL");
  exec("BEGIN IMMEDIATE");
  for (std::string_view text : bdl_store::bdl_migration_texts()) exec(std::string(text).c_str());
  exec("PRAGMA user_version = 12");
  exec("COMMIT");
  exec("PRAGMA journal_mode = WAL");
}

PlainStore::~PlainStore() { sqlite3_close_v2(db_); }

void PlainStore::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_, sql);
}

std::int64_t PlainStore::record(const PlainObservation& p) {
  const bdl_store::ProductObservation& o = *p.source;
  exec("BEGIN IMMEDIATE");
  sqlite3_stmt* s = prepare(db_, kUpsert);
  bind_text(s, 1, o.product_id);
  bind_text(s, 2, o.native_product_id);
  bind_text(s, 3, o.source_url);
  bind_optional(s, 4, o.final_url);
  sqlite3_bind_text(s, 5, o.status == bdl_store::ProductStatus::Complete ? "complete" : "missing",
                    -1, SQLITE_STATIC);
  bind_optional(s, 6, o.source_locale);
  bind_optional(s, 7, o.source_category);
  bind_optional(s, 8, o.title);
  bind_optional(s, 9, o.description);
  bind_optional(s, 10, o.age_restriction);
  sqlite3_bind_int64(s, 11, o.adult ? 1 : 0);
  bind_optional(s, 12, o.availability);
  bind_optional(s, 13, o.price_amount);
  bind_optional(s, 14, o.price_currency);
  bind_optional(s, 15, o.shop_name);
  bind_optional(s, 16, o.shop_url);
  bind_text(s, 17, p.image_urls);
  bind_text(s, 18, p.video_urls);
  bind_text(s, 19, p.subproducts);
  bind_text(s, 20, p.search_text);
  bind_optional(s, 21, o.source_published_at);
  bind_text(s, 22, o.content_hash);
  bind_text(s, 23, o.observed_at);
  bind_optional(s, 24, o.run_id);
  bind_text(s, 25, o.processor_version);
  bind_text(s, 26, p.missing_fields);
  bind_optional(s, 27, o.library_type);
  bind_optional(s, 28, o.variant_name);
  run(db_, s);

  s = prepare(db_,
              "SELECT title,description,shop_name,COALESCE(subproducts,'[]') "
              "FROM products WHERE product_id=?1");
  bind_text(s, 1, o.product_id);
  if (sqlite3_step(s) != SQLITE_ROW) fail(db_, "read back");
  sqlite3_finalize(s);

  s = prepare(db_, "UPDATE products SET search_text_normalized=?2 WHERE product_id=?1");
  bind_text(s, 1, o.product_id);
  bind_text(s, 2, p.search_text);
  run(db_, s);

  if (o.library_type) {
    s = prepare(db_,
                "INSERT INTO product_library_memberships "
                "(product_id, library_type, first_seen_at, last_seen_at) VALUES (?1, ?2, ?3, ?3) "
                "ON CONFLICT(product_id, library_type) DO UPDATE SET last_seen_at = "
                "excluded.last_seen_at");
    bind_text(s, 1, o.product_id);
    bind_text(s, 2, *o.library_type);
    bind_text(s, 3, o.observed_at);
    run(db_, s);
  }
  s = prepare(db_,
              "INSERT INTO bdl_meta (key, value) VALUES ('catalog_updated_seq', '1') "
              "ON CONFLICT(key) DO UPDATE SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT)");
  run(db_, s);
  s = prepare(db_, "SELECT value FROM bdl_meta WHERE key = 'catalog_updated_seq'");
  if (sqlite3_step(s) != SQLITE_ROW) fail(db_, "sequence");
  const std::int64_t seq =
      std::strtoll(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), nullptr, 10);
  sqlite3_finalize(s);
  exec("COMMIT");
  return seq;
}

std::uint64_t PlainStore::list(const PlainFilter& filter, std::uint64_t limit, std::uint64_t offset,
                               std::size_t& decoded) {
  sqlite3_stmt* s =
      prepare(db_,
              "SELECT p.product_id, p.title, p.price_amount, p.price_currency, p.image_urls, "
              "p.availability, p.library_type, "
              "(SELECT COUNT(*) FROM artifact_mappings m WHERE m.product_id = p.product_id) "
              "AS imported_artifacts, p.shop_name, p.variant_name, p.subproducts "
              "FROM products p WHERE p.status = 'complete' ORDER BY p.product_id");
  std::string needle;
  if (filter.text) {
    needle = *filter.text;
    for (char& c : needle) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  std::string scratch;
  std::uint64_t total = 0;
  decoded = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    if (filter.text && !contains_lowered(column(s, 0), needle, scratch) &&
        !(sqlite3_column_type(s, 1) != SQLITE_NULL &&
          contains_lowered(column(s, 1), needle, scratch))) {
      continue;
    }
    if (filter.availability && classify(column(s, 5)) != *filter.availability) continue;
    if (filter.library_type &&
        (sqlite3_column_type(s, 6) == SQLITE_NULL || column(s, 6) != *filter.library_type)) {
      continue;
    }
    const std::uint64_t index = total++;
    if (index < offset || index - offset >= limit) continue;
    // Decode the page's row: its image list and the highest subproduct price.
    auto images = nlohmann::json::parse(column(s, 4));
    std::string first = images.empty() ? std::string() : images[0].get<std::string>();
    auto subs = nlohmann::json::parse(column(s, 10), nullptr, false);
    std::string high;
    double best = -1;
    if (subs.is_array()) {
      for (const auto& e : subs) {
        auto it = e.find("price_amount");
        if (it != e.end() && it->is_string()) {
          const double v = std::strtod(it->get<std::string>().c_str(), nullptr);
          if (v > best) {
            best = v;
            high = it->get<std::string>();
          }
        }
      }
    }
    decoded += first.size() + high.size() > 0 ? 1 : 0;
  }
  sqlite3_finalize(s);
  return total;
}

std::vector<std::string> PlainStore::enrichment_queue(std::int64_t limit, const std::string& now) {
  sqlite3_stmt* check = prepare(db_, "SELECT julianday(?1) IS NOT NULL");
  bind_text(check, 1, now);
  sqlite3_step(check);
  sqlite3_finalize(check);
  sqlite3_stmt* s = prepare(db_, kQueue);
  bind_text(s, 1, now);
  sqlite3_bind_int64(s, 2, limit);
  std::vector<std::string> ids;
  while (sqlite3_step(s) == SQLITE_ROW) ids.emplace_back(column(s, 0));
  sqlite3_finalize(s);
  return ids;
}

// ---- warehouse workload ------------------------------------------------------------------------

namespace {

std::string text_of(sqlite3_stmt* s, int i) { return std::string(column(s, i)); }

std::optional<std::string> optional_text(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return text_of(s, i);
}

struct PlainEvent {
  std::int64_t event_id = 0;
  std::string download_id;
  std::int64_t attempt = 0;
  std::string kind;
  std::string source_url;
  std::optional<std::string> initiated_from;
  std::optional<std::string> url_chain;
  std::optional<std::string> suggested_file_name;
  std::optional<std::string> stored_path;
  std::optional<std::int64_t> expected;
  std::optional<std::int64_t> received;
  bool resumable = false;
  std::optional<std::string> failure_kind;
  std::string occurred_at;
};

std::optional<std::int64_t> optional_int(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(s, i);
}

PlainEvent read_event(sqlite3_stmt* s) {
  PlainEvent e;
  e.event_id = sqlite3_column_int64(s, 0);
  e.download_id = text_of(s, 1);
  e.attempt = sqlite3_column_int64(s, 2);
  e.kind = text_of(s, 3);
  e.source_url = text_of(s, 4);
  e.initiated_from = optional_text(s, 5);
  e.url_chain = optional_text(s, 6);
  e.suggested_file_name = optional_text(s, 7);
  e.stored_path = optional_text(s, 8);
  e.expected = optional_int(s, 9);
  e.received = optional_int(s, 10);
  e.resumable = sqlite3_column_int64(s, 11) != 0;
  e.failure_kind = optional_text(s, 12);
  e.occurred_at = text_of(s, 13);
  return e;
}

#define EVENT_COLUMNS                                                                            \
  "event_id, download_id, attempt, kind, source_url, initiated_from_page_url, url_chain, "      \
  "suggested_file_name, stored_path, expected_bytes, received_bytes, resumable, failure_kind, " \
  "occurred_at"

struct PlainCompleted {
  std::string download_id;
  std::string source_url;
  std::optional<std::string> suggested_file_name;
  std::int64_t received = 0;
  std::string completed_at;
  std::string stored_path;
  std::vector<std::string> items;
};

}  // namespace

std::size_t PlainStore::warehouse_listing() {
  struct Item {
    std::string id, display_name, folder_name, kind, created_at;
    std::optional<std::string> mode;
  };
  struct Ref {
    std::string relative_path, sha, state, role;
    std::int64_t size = 0;
  };
  sqlite3_stmt* s = prepare(db_,
                            "SELECT warehouse_item_id, display_name, folder_name, kind, "
                            "artifact_mode, created_at FROM warehouse_items "
                            "ORDER BY warehouse_item_id");
  std::vector<Item> items;
  while (sqlite3_step(s) == SQLITE_ROW) {
    items.push_back({text_of(s, 0), text_of(s, 1), text_of(s, 2), text_of(s, 3), text_of(s, 5),
                     optional_text(s, 4)});
  }
  sqlite3_finalize(s);
  s = prepare(db_,
              "SELECT c.warehouse_item_id, c.relative_path, c.artifact_sha256, "
              "a.inspection_state, a.size_bytes, c.role FROM artifact_copies c "
              "JOIN local_artifacts a ON a.artifact_sha256 = c.artifact_sha256 "
              "ORDER BY c.warehouse_item_id, c.relative_path");
  std::unordered_map<std::string, std::vector<Ref>> refs;
  while (sqlite3_step(s) == SQLITE_ROW) {
    refs[text_of(s, 0)].push_back(
        {text_of(s, 1), text_of(s, 2), text_of(s, 3), text_of(s, 5), sqlite3_column_int64(s, 4)});
  }
  sqlite3_finalize(s);
  struct Card {
    Item item;
    std::vector<Ref> refs;
  };
  std::vector<Card> cards;
  cards.reserve(items.size());
  for (Item& item : items) {
    Card card{std::move(item), {}};
    if (auto found = refs.find(card.item.id); found != refs.end()) card.refs = std::move(found->second);
    cards.push_back(std::move(card));
  }
  return cards.size();
}

std::size_t PlainStore::completed_listing() {
  sqlite3_stmt* s = prepare(db_,
                            "SELECT DISTINCT la.download_id, wi.warehouse_item_id "
                            "FROM local_artifacts la "
                            "JOIN artifact_copies ac ON ac.artifact_sha256 = la.artifact_sha256 "
                            "JOIN warehouse_items wi ON wi.warehouse_item_id = ac.warehouse_item_id "
                            "WHERE la.download_id IS NOT NULL "
                            "ORDER BY la.download_id, wi.warehouse_item_id");
  std::unordered_map<std::string, std::vector<std::string>> adopted;
  while (sqlite3_step(s) == SQLITE_ROW) adopted[text_of(s, 0)].push_back(text_of(s, 1));
  sqlite3_finalize(s);

  s = prepare(db_, "SELECT " EVENT_COLUMNS
                   " FROM download_events ORDER BY download_id, attempt, event_id");
  std::vector<PlainCompleted> rows;
  std::vector<PlainEvent> history;
  auto flush = [&] {
    if (history.empty() || history.back().kind != "completed") {
      history.clear();
      return;
    }
    const PlainEvent& done = history.back();
    PlainCompleted row{done.download_id, done.source_url, done.suggested_file_name,
                       done.received.value_or(0), done.occurred_at, done.stored_path.value_or(""),
                       {}};
    if (auto found = adopted.find(row.download_id); found != adopted.end()) row.items = found->second;
    rows.push_back(std::move(row));
    history.clear();
  };
  while (sqlite3_step(s) == SQLITE_ROW) {
    PlainEvent e = read_event(s);
    if (!history.empty() && history.front().download_id != e.download_id) flush();
    history.push_back(std::move(e));
  }
  flush();
  sqlite3_finalize(s);
  std::vector<PlainCompleted> present;
  for (PlainCompleted& row : rows) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(row.stored_path, error))) {
      continue;
    }
    const auto size = std::filesystem::file_size(row.stored_path, error);
    if (!error && static_cast<std::int64_t>(size) == row.received) present.push_back(std::move(row));
  }
  std::stable_sort(present.begin(), present.end(), [](const auto& a, const auto& b) {
    return a.completed_at < b.completed_at;
  });
  return present.size();
}

std::size_t PlainStore::adopted_items_of(const std::string& download_id) {
  sqlite3_stmt* s = prepare(db_,
                            "SELECT DISTINCT wi.warehouse_item_id FROM local_artifacts la "
                            "JOIN artifact_copies ac ON ac.artifact_sha256 = la.artifact_sha256 "
                            "JOIN warehouse_items wi ON wi.warehouse_item_id = ac.warehouse_item_id "
                            "WHERE la.download_id = ?1 ORDER BY wi.warehouse_item_id");
  bind_text(s, 1, download_id);
  std::vector<std::string> items;
  while (sqlite3_step(s) == SQLITE_ROW) items.push_back(text_of(s, 0));
  sqlite3_finalize(s);
  return items.size();
}

std::size_t PlainStore::copies_from_downloadable(std::int64_t downloadable_id) {
  // Same text as the store's search.
  sqlite3_stmt* s = prepare(
      db_,
      "WITH matched(download_id) AS MATERIALIZED ("
      "SELECT e.download_id FROM download_events e WHERE e.source_url = ?1 "
      "OR (e.url_chain IS NOT NULL "
      "AND (instr(e.url_chain, ?2) > 0 OR instr(e.url_chain, '\\') > 0) "
      "AND EXISTS (SELECT 1 FROM json_each(e.url_chain) j WHERE j.type = 'text' AND j.value = ?1))), "
      "artifacts(artifact_sha256) AS MATERIALIZED ("
      "SELECT a.artifact_sha256 FROM local_artifacts a "
      "WHERE a.download_id IN (SELECT download_id FROM matched)) "
      "SELECT c.copy_id, c.warehouse_item_id, c.artifact_sha256, c.relative_path, c.stored_path, "
      "c.role, c.created_at FROM artifacts x "
      "CROSS JOIN artifact_copies c ON c.artifact_sha256 = x.artifact_sha256 "
      "JOIN warehouse_items w ON w.warehouse_item_id = c.warehouse_item_id "
      "WHERE c.role <> 'generated_vpm' "
      "ORDER BY c.warehouse_item_id, c.relative_path");
  const std::string url = "https://booth.pm/downloadables/" + std::to_string(downloadable_id);
  const std::string quoted = "\"" + url + "\"";
  bind_text(s, 1, url);
  bind_text(s, 2, quoted);
  std::size_t copies = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string fields[7];
    for (int i = 0; i < 7; ++i) fields[i] = text_of(s, i);
    ++copies;
  }
  sqlite3_finalize(s);
  return copies;
}

std::size_t PlainStore::append_progress(const std::string& download_id, std::uint64_t received,
                                        const std::string& occurred_at) {
  sqlite3_stmt* s = prepare(db_, "SELECT " EVENT_COLUMNS
                                 " FROM download_events WHERE download_id = ?1 "
                                 "ORDER BY attempt, event_id");
  bind_text(s, 1, download_id);
  std::vector<PlainEvent> history;
  while (sqlite3_step(s) == SQLITE_ROW) history.push_back(read_event(s));
  sqlite3_finalize(s);
  s = prepare(db_,
              "INSERT INTO download_events (download_id, attempt, kind, source_url, "
              "initiated_from_page_url, url_chain, suggested_file_name, stored_path, "
              "expected_bytes, received_bytes, resumable, failure_kind, occurred_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  bind_text(s, 1, download_id);
  sqlite3_bind_int64(s, 2, 1);
  sqlite3_bind_text(s, 3, "progress", -1, SQLITE_STATIC);
  const std::string source = "https://booth.pm/downloadables/1";
  bind_text(s, 4, source);
  for (int i : {5, 6, 7, 8, 9, 12}) sqlite3_bind_null(s, i);
  sqlite3_bind_int64(s, 10, static_cast<std::int64_t>(received));
  sqlite3_bind_int64(s, 11, 1);
  bind_text(s, 13, occurred_at);
  run(db_, s);
  return history.size();
}

std::size_t PlainStore::dependency_listing() {
  sqlite3_stmt* s = prepare(
      db_,
      "SELECT observation_id, product_id, dep_kind, dep_name, raw_quote, source_span, "
      "version_hint, resolved_ref_product_id, resolution_evidence, confirmed_by_human, "
      "extraction_method, extracted_by, observed_at, processor_version, content_hash, run_id "
      "FROM dependency_observations ORDER BY observation_id");
  struct Row {
    std::int64_t id = 0;
    std::optional<std::string> fields[15];
    nlohmann::json evidence;
  };
  std::vector<Row> rows;
  while (sqlite3_step(s) == SQLITE_ROW) {
    Row row;
    row.id = sqlite3_column_int64(s, 0);
    for (int i = 1; i < 16; ++i) row.fields[i - 1] = optional_text(s, i);
    if (row.fields[7]) row.evidence = nlohmann::json::parse(*row.fields[7], nullptr, false);
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(s);
  return rows.size();
}

}  // namespace telvo::bench

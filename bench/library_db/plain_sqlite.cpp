#include "plain_sqlite.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "bdl_store/bdl_migrations.hpp"
#include "bdl_store/json_text.hpp"
#include "bdl_store/unicode_text.hpp"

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
  p.search_text = bdl_store::normalize_search_text(parts);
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

}  // namespace telvo::bench

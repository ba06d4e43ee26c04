#include "bdl_store/product_observations.hpp"

#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/json_text.hpp"
#include "bdl_store/multi_row_writes.hpp"
#include "bdl_store/store_internal.hpp"
#include "core/ascii.hpp"
#include "core/json_codec.hpp"
#include "core/sha256.hpp"
#include "core/unicode_text.hpp"

namespace telvo::bdl_store {

TELVO_JSON_RECORD(ObservedSubproduct, "ObservedSubproduct", refuse_unknown,
                  field<&R::variation_id>("variation_id"), field<&R::name>("name"),
                  field<&R::price_amount>("price_amount"),
                  field<&R::price_currency>("price_currency"),
                  field<&R::availability>("availability"))

bool is_library_type(std::string_view text) {
  return text == "bought" || text == "gifts" || text == "free_downloads";
}

std::string_view product_status_text(ProductStatus status) {
  return status == ProductStatus::Missing ? "missing" : "complete";
}

namespace {

constexpr std::string_view kIdentityReason =
    "product identity must be booth:<native digits> with both parts agreeing";

bool is_content_hash(std::string_view text) {
  return core::is_sha256_content_hash(text, core::HexDigits::either_case);
}

bool one_of_pair(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() != b.has_value();
}

BdlError refuse(std::string_view reason) {
  return BdlError::invalid_observation(std::string(reason));
}

// The JSON texts of the list columns, in the compact writer form.
struct ObservationTexts {
  std::string image_urls;
  std::string video_urls;
  std::string subproducts;
  std::string missing_fields;
};

BdlResult<ObservationTexts> encode_observation_texts(const ProductObservation& observation) {
  ObservationTexts texts;
  texts.image_urls = encode_json_string_list(observation.image_urls);
  texts.video_urls = encode_json_string_list(observation.video_urls);
  texts.missing_fields = encode_json_string_list(observation.missing_fields);
  auto subproducts = json::to_value(observation.subproducts);
  if (!subproducts) return unexpected(BdlError::json(subproducts.error().message));
  texts.subproducts.reserve(128);
  write_json_value_array(texts.subproducts, subproducts->as_array());
  return texts;
}

std::string observation_search_text(const ProductObservation& observation) {
  std::vector<std::string_view> parts;
  parts.reserve(3 + observation.subproducts.size());
  for (const auto* text : {&observation.title, &observation.description, &observation.shop_name}) {
    if (*text) parts.emplace_back(**text);
  }
  for (const ObservedSubproduct& subproduct : observation.subproducts) {
    if (subproduct.name) parts.emplace_back(*subproduct.name);
  }
  return core::normalize_search_text(parts);
}

// The cached statement of `sql` with `values` bound in place: the one `run` holds when there is a
// run, prepared on its first use. The caller unbinds a statement `run` holds once its steps with
// the values are done.
template <typename... Values>
BdlResult<core::Statement*> run_query(core::Connection& db, ObservationRun* run,
                                      std::optional<core::Statement> ObservationRun::*held,
                                      std::optional<core::Statement>& own, std::string_view sql,
                                      const Values&... values) {
  std::optional<core::Statement>& statement = run != nullptr ? run->*held : own;
  if (statement) {
    statement->reset();
  } else {
    TELVO_TRY(core::Statement prepared, db.prepare_cached(sql));
    statement.emplace(std::move(prepared));
  }
  if (auto bound = statement->bind_all_in_place(values...); !bound.has_value()) {
    statement->unbind();
    return unexpected(BdlError(std::move(bound).error()));
  }
  return &*statement;
}

// The merged row's title, description, shop name and subproducts text (NULL read as "[]").
struct ProductText {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> shop_name;
  std::string subproducts;
};

constexpr std::string_view kReadProductText =
    "SELECT title,description,shop_name,COALESCE(subproducts,'[]') FROM products WHERE product_id=?1";

// The merged row's texts, or nothing when they are exactly the observation's (`subproducts`: its
// subproducts text): compared in place, copied only when they differ.
BdlResult<std::optional<ProductText>> read_product_text(core::Connection& db, ObservationRun* run,
                                                        const ProductObservation& observation,
                                                        std::string_view subproducts) {
  std::optional<core::Statement> own;
  TELVO_TRY(core::Statement * statement,
            run_query(db, run, &ObservationRun::read_text, own, kReadProductText, observation.product_id));
  TELVO_TRY(core::Step row, statement->step());
  if (row == core::Step::Done) return unexpected(BdlError::database("Query returned no rows"));
  std::optional<ProductText> changed;
  {
    TELVO_TRY(std::optional<std::string_view> title, statement->read_optional_text_view(0));
    TELVO_TRY(std::optional<std::string_view> description, statement->read_optional_text_view(1));
    TELVO_TRY(std::optional<std::string_view> shop_name, statement->read_optional_text_view(2));
    TELVO_TRY(std::string_view merged_subproducts, statement->read_text_view(3));
    const auto same = [](const std::optional<std::string_view>& a, const std::optional<std::string>& b) {
      return a.has_value() == b.has_value() && (!a || *a == *b);
    };
    if (!same(title, observation.title) || !same(description, observation.description) ||
        !same(shop_name, observation.shop_name) || merged_subproducts != subproducts) {
      const auto copy = [](const std::optional<std::string_view>& text) {
        return text ? std::optional<std::string>(*text) : std::nullopt;
      };
      changed = ProductText{copy(title), copy(description), copy(shop_name), std::string(merged_subproducts)};
    }
  }
  // No read stays open under the run's next writes.
  statement->reset();
  statement->unbind();
  return changed;
}

// The search text of a stored row: subproduct names are the string values of "name" of the
// elements that are objects.
BdlResult<std::string> stored_search_text(const ProductText& text) {
  auto elements = parse_json_value_list(text.subproducts);
  if (!elements) return unexpected(json_error(elements.error()));
  std::vector<std::string_view> parts;
  for (const auto* part : {&text.title, &text.description, &text.shop_name}) {
    if (*part) parts.emplace_back(**part);
  }
  for (const json::Value& element : *elements) {
    const json::Value* name = element.get("name");
    if (name != nullptr && name->is_string()) parts.emplace_back(name->as_string());
  }
  return core::normalize_search_text(parts);
}

constexpr std::string_view kUpsertProduct =
    "INSERT INTO products (product_id, native_product_id, source_url, final_url, status, "
    "source_locale, source_category, title, description, age_restriction, adult, availability, "
    "price_amount, price_currency, shop_name, shop_url, image_urls, video_urls, subproducts, "
    "search_text_normalized, source_published_at, content_hash, observed_at, run_id, "
    "processor_version, missing_fields, library_type, variant_name) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28) "
    "ON CONFLICT(product_id) DO UPDATE SET "
    "native_product_id = excluded.native_product_id, "
    "source_url = excluded.source_url, "
    "status = excluded.status, "
    "search_text_normalized = excluded.search_text_normalized, "
    "content_hash = excluded.content_hash, "
    "observed_at = excluded.observed_at, "
    "run_id = excluded.run_id, "
    "processor_version = excluded.processor_version, "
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

// Upserts the product row; whether it was a new row. The last inserted rowid moves only when the
// upsert inserts: its update leaves it, and what a trigger inserts is undone when the trigger
// ends. A new row that takes the same rowid as the last one inserted is taken for an update,
// which costs only a read.
BdlResult<bool> upsert_product(core::Connection& db, ObservationRun* run, const ProductObservation& o,
                               const ObservationTexts& texts, std::string_view search_text) {
  const std::int64_t rowid_before = db.last_insert_rowid();
  std::optional<core::Statement> own;
  TELVO_TRY(
      core::Statement * statement,
      run_query(db, run, &ObservationRun::upsert, own, kUpsertProduct, o.product_id, o.native_product_id, o.source_url,
                o.final_url, product_status_text(o.status), o.source_locale, o.source_category, o.title, o.description,
                o.age_restriction, std::int64_t{o.adult ? 1 : 0}, o.availability, o.price_amount, o.price_currency,
                o.shop_name, o.shop_url, std::string_view(texts.image_urls), std::string_view(texts.video_urls),
                std::string_view(texts.subproducts), search_text, o.source_published_at, o.content_hash, o.observed_at,
                o.run_id, o.processor_version, std::string_view(texts.missing_fields), o.library_type, o.variant_name));
  const auto executed = statement->execute();
  statement->unbind();
  TELVO_TRY_VOID(executed);
  return db.last_insert_rowid() != rowid_before;
}

// A product's library membership: first seen when it is new, last seen on every observation.
constexpr MultiRowInsert kUpsertMembership{
    .head = "INSERT INTO product_library_memberships (product_id, library_type, first_seen_at, last_seen_at) VALUES ",
    .row = "(?1, ?2, ?3, ?3)",
    .tail = " ON CONFLICT(product_id, library_type) DO UPDATE SET last_seen_at = excluded.last_seen_at",
    .shared = 0,
    .row_values = 3};

}  // namespace

BdlResult<void> write_observation_rows(core::Connection& db, const ProductObservation& observation,
                                       ObservationRun* run) {
  TELVO_TRY(ObservationTexts texts, encode_observation_texts(observation));
  const std::string search_text = observation_search_text(observation);
  TELVO_TRY(bool inserted, upsert_product(db, run, observation, texts, search_text));

  // When the merged row kept exactly the observation's texts, its search text is the one just
  // written; otherwise it is computed from the merged row and replaces it. A new row holds the
  // observation's texts as they are.
  std::optional<ProductText> merged;
  if (!inserted) {
    TELVO_TRY(merged, read_product_text(db, run, observation, texts.subproducts));
  }
  if (merged) {
    TELVO_TRY(std::string merged_search_text, stored_search_text(*merged));
    TELVO_TRY_VOID(db.run("UPDATE products SET search_text_normalized=?2 WHERE product_id=?1",
                          observation.product_id, merged_search_text));
  }

  if (observation.library_type) {
    if (run != nullptr && run->gather_memberships) {
      run->memberships.push_back({observation.product_id, *observation.library_type, observation.observed_at});
    } else {
      static const std::string one_row = multi_row_sql(kUpsertMembership, 1);
      TELVO_TRY_VOID(db.run(one_row, observation.product_id, *observation.library_type, observation.observed_at));
    }
  }
  return {};
}

BdlResult<void> write_observation_rows(core::Connection& db, const ProductObservation& observation) {
  return write_observation_rows(db, observation, nullptr);
}

BdlResult<void> write_membership_rows(core::Connection& db, std::span<const MembershipRow> rows) {
  static const MultiRowStatements statements(kUpsertMembership);
  std::vector<core::SqlValue> values;
  values.reserve(rows.size() * 3);
  for (const MembershipRow& row : rows) {
    values.insert(values.end(), {row.product_id, row.library_type, row.seen_at});
  }
  return run_multi_row_insert(db, statements, values);
}

BdlResult<std::int64_t> record_observation_rows(core::Connection& db, const ProductObservation& observation) {
  TELVO_TRY_VOID(write_observation_rows(db, observation));
  TELVO_TRY_VOID(bump_catalog_updated_seq(db));
  TELVO_TRY(std::string seq_text, read_catalog_updated_seq(db));
  const std::optional<std::int64_t> seq = parse_signed_decimal(seq_text);
  if (!seq) return unexpected(BdlError::corrupt_value("catalog_updated_seq", "non-integer"));
  return *seq;
}

BdlResult<void> check_product_observation(const ProductObservation& o) {
  if (o.library_type && !is_library_type(*o.library_type)) {
    return unexpected(refuse("library_type must be bought|gifts|free_downloads or null"));
  }
  constexpr std::string_view kPrefix = "booth:";
  const bool identity_agrees =
      o.product_id.size() == kPrefix.size() + o.native_product_id.size() &&
      std::string_view(o.product_id).substr(0, kPrefix.size()) == kPrefix &&
      std::string_view(o.product_id).substr(kPrefix.size()) == o.native_product_id;
  if (!identity_agrees || !core::is_digits(o.native_product_id) || o.native_product_id.empty()) {
    return unexpected(refuse(kIdentityReason));
  }
  if (core::is_blank_text(o.source_url)) return unexpected(refuse("source url"));
  if (!is_content_hash(o.content_hash)) {
    return unexpected(refuse("content hash must be sha256:<64 hex>"));
  }
  if (core::is_blank_text(o.observed_at) || core::is_blank_text(o.processor_version)) {
    return unexpected(refuse("observed_at and processor_version are required evidence"));
  }
  if (one_of_pair(o.price_amount, o.price_currency)) {
    return unexpected(refuse("price amount and currency are admitted or rejected as a pair"));
  }
  for (const ObservedSubproduct& subproduct : o.subproducts) {
    if (one_of_pair(subproduct.price_amount, subproduct.price_currency)) {
      return unexpected(
          refuse("subproduct price amount and currency are admitted or rejected as a pair"));
    }
  }
  return {};
}

BdlResult<std::int64_t> record_product_observation(BdlStore& store,
                                                   const ProductObservation& observation) {
  TELVO_TRY_VOID(check_product_observation(observation));
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db));
  TELVO_TRY(std::int64_t seq, record_observation_rows(*db, observation));
  TELVO_TRY_VOID(transaction.commit());
  return seq;
}

}  // namespace telvo::bdl_store

#include "acquisition/library_views/library_query_rows.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "acquisition/library_views/copy_presence.hpp"
#include "acquisition/library_views/library_entry_views.hpp"
#include "acquisition/library_views/mapping_evidence.hpp"
#include "acquisition/library_views/source_attribution.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/library_cards.hpp"
#include "bdl_store/library_entry_metadata.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/fatal.hpp"
#include "core/json_record.hpp"

namespace telvo::acquisition {
namespace {

using bdl_store::LibraryCopyRow;

const std::string kQueryRowsStoreFailed = "store_failed";
// Cards, products and metadata hold no path and no epoch time, the only members that can fail to
// write.
constexpr std::string_view kCardsWrite = "library cards always write";

template <typename T>
Result<T, std::string> read_or_store_failed(bdl_store::BdlResult<T> result) {
  if (!result) return unexpected(kQueryRowsStoreFailed);
  return std::move(*result);
}

// The operation of each product: running batches first, then the others, listing order within
// each; the first batch under a product id stays.
std::unordered_map<std::string, json::Value> index_operations(std::vector<json::Value>& batches) {
  std::unordered_map<std::string, json::Value> operations;
  auto add = [&](json::Value& batch) {
    const json::Value* id = batch.get("productId");
    std::string key = id != nullptr && id->is_string() ? id->as_string() : std::string();
    operations.try_emplace(std::move(key), batch);
  };
  auto running = [](const json::Value& batch) {
    const json::Value* state = batch.get("state");
    return state != nullptr && state->is_string() && state->as_string() == "running";
  };
  for (auto& batch : batches) {
    if (running(batch)) add(batch);
  }
  for (auto& batch : batches) {
    if (!running(batch)) add(batch);
  }
  return operations;
}

json::Value optional_text_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value text_list(std::span<const std::string> texts) {
  json::Array list;
  list.reserve(texts.size());
  for (const auto& text : texts) list.emplace_back(text);
  return json::Value(std::move(list));
}

json::Value copy_id_list(std::span<const LibraryCopyRow* const> copies) {
  json::Array list;
  list.reserve(copies.size());
  for (const LibraryCopyRow* row : copies) list.emplace_back(row->copy.copy_id);
  return json::Value(std::move(list));
}

json::Value category_value(const std::optional<std::string>* category) {
  return category == nullptr ? json::Value(nullptr) : optional_text_value(*category);
}

json::Value category_of(const std::unordered_map<std::string, std::optional<std::string>>& categories,
                        const std::string& product_id) {
  const auto found = categories.find(product_id);
  return category_value(found == categories.end() ? nullptr : &found->second);
}

std::uint32_t variant_count_of(const std::unordered_map<std::string, std::uint32_t>& counts,
                               const std::string& product_id) {
  const auto found = counts.find(product_id);
  return found == counts.end() ? 0 : found->second;
}

// Every product record has a sources entry; a miss is a broken invariant.
const std::vector<std::string>& sources_of(
    const std::unordered_map<std::string, std::vector<std::string>>& memberships, const std::string& product_id) {
  const auto found = memberships.find(product_id);
  if (found == memberships.end()) core::fatal("no entry found for key");
  return found->second;
}

}  // namespace

std::optional<std::string> earliest_copy_created_at(std::span<const LibraryCopyRow> copies) {
  std::optional<std::string> earliest;
  for (const auto& row : copies) {
    if (!earliest || row.copy.created_at < *earliest) earliest = row.copy.created_at;
  }
  return earliest;
}

const std::string* earliest_timestamp_text(std::span<const std::string* const> texts) {
  const std::string* earliest = nullptr;
  for (const std::string* text : texts) {
    if (text != nullptr && (earliest == nullptr || *text < *earliest)) earliest = text;
  }
  return earliest;
}

std::uint64_t sum_present_copy_sizes(std::span<const LibraryCopyRow* const> copies,
                                     const CopyPresenceMap& presence) {
  std::uint64_t sum = 0;
  for (const LibraryCopyRow* row : copies) {
    const auto found = presence.find(row->copy.copy_id);
    if (found != presence.end() && found->second == CopyPresence::present) sum += row->size_bytes;
  }
  return sum;
}

struct LibraryRowPlan::Gathered {
  enum class Kind : std::uint8_t { product, local };
  struct RowOrigin {
    Kind kind;
    std::size_t index;  // into products or cards
  };

  bool with_dates = false;
  bool storage_in_keys = false;
  std::vector<bdl_store::CatalogProductSummary> products;
  std::unordered_map<std::string, std::optional<std::string>> categories;
  std::unordered_map<std::string, std::uint32_t> variant_counts;
  std::unordered_map<std::string, bdl_store::ProductFirstSeenTimes> first_seen;
  std::unordered_map<std::string, std::optional<std::string>> first_seen_texts;
  std::unordered_set<std::string> linking_products;
  std::vector<bdl_store::WarehouseEntryCard> cards;  // a local row's card: only its own copies' artifacts
  std::vector<LibraryCopyRow> copies;  // in place once listed: `presence` views their ids
  std::unordered_map<std::string, bdl_store::LibraryEntryMetadata> metadata;
  PresenceContext presence_context;
  CopyPresenceMap presence;
  std::unordered_map<std::string, std::vector<std::string>> memberships;
  std::unordered_map<std::string, json::Value> operations;
  std::unordered_map<std::string, std::vector<std::size_t>> product_copies;  // -> copy positions
  // Copies attributed to no product by entry (listing order kept) -> copy positions.
  std::unordered_map<std::string, std::vector<std::size_t>> entry_copies;
  std::unordered_map<std::string, std::size_t> imported_entries;
  std::unordered_set<std::string> removed_products;
  ProductMatchIndex match_index;  // stored artifact counts; a full row writes the replaced one
  // What the maps above hold for each product (by position in `products`), looked up once.
  struct ProductLinks {
    const std::vector<std::string>* sources = nullptr;
    const std::vector<std::size_t>* copy_positions = nullptr;  // none: no copies
    const std::optional<std::string>* category = nullptr;      // none: not listed
  };
  std::vector<ProductLinks> product_links;
  std::vector<RowOrigin> rows;
  std::vector<std::optional<MappingEvidence>> local_evidence;  // by card position

  explicit Gathered(const std::filesystem::path& root) : presence_context(root) {}

  // The rows in place: a product's copies are read, never copied together.
  std::vector<const LibraryCopyRow*> copies_at(const std::vector<std::size_t>* positions) const {
    std::vector<const LibraryCopyRow*> out;
    if (positions == nullptr) return out;
    out.reserve(positions->size());
    for (std::size_t i : *positions) out.push_back(&copies[i]);
    return out;
  }
  const std::vector<std::size_t>* product_copy_positions(const std::string& product_id) const {
    const auto found = product_copies.find(product_id);
    return found == product_copies.end() ? nullptr : &found->second;
  }
  std::vector<const LibraryCopyRow*> entry_copy_rows(const std::string& entry_id) const {
    const auto found = entry_copies.find(entry_id);
    return copies_at(found == entry_copies.end() ? nullptr : &found->second);
  }
  // Checked once per query; copies checked before attribution keep what the proofs made of them.
  void ensure_presence(std::span<const LibraryCopyRow* const> rows) {
    for (const LibraryCopyRow* row : rows) {
      if (!presence.contains(row->copy.copy_id)) presence.emplace(row->copy.copy_id, presence_context.check(*row));
    }
  }
  void link_products() {
    product_links.resize(products.size());
    for (std::size_t i = 0; i < products.size(); ++i) {
      const std::string& id = products[i].product_id;
      ProductLinks& links = product_links[i];
      links.sources = &sources_of(memberships, id);
      links.copy_positions = product_copy_positions(id);
      const auto category = categories.find(id);
      links.category = category == categories.end() ? nullptr : &category->second;
    }
  }
  // A product gets a row when it is not removed and has copies or library memberships.
  bool product_has_row(std::size_t index) const {
    const ProductLinks& links = product_links[index];
    if (removed_products.contains(products[index].product_id)) return false;
    return links.copy_positions != nullptr || !links.sources->empty();
  }
  bool product_has_row(const std::string& product_id) const {
    if (removed_products.contains(product_id)) return false;
    if (product_copy_positions(product_id) != nullptr) return true;
    return !sources_of(memberships, product_id).empty();
  }
  json::Value product_row(std::size_t index);
  json::Value local_row(std::size_t index);
  json::Value storage_of(std::span<const LibraryCopyRow* const> own);
  LibraryKeyRow product_key(std::size_t index);
  LibraryKeyRow local_key(std::size_t index);
  // The key row's storage counts: every one when presence is read for every copy, else the
  // number of copies alone; the size of the present copies with the dates.
  void key_storage(LibraryKeyRow& row, std::span<const LibraryCopyRow* const> own, std::size_t stored);
  const std::string* earliest_created(const std::vector<std::size_t>* positions) const;
};

json::Value LibraryRowPlan::Gathered::storage_of(std::span<const LibraryCopyRow* const> own) {
  ensure_presence(own);
  return storage_summary(own, presence);
}

namespace {

// The availability words, held once so that key rows can point at them.
const std::string* availability_text(bdl_store::AvailabilityStatus status) {
  static const std::array<std::string, 3> kWords{
      std::string(bdl_store::availability_status_text(bdl_store::AvailabilityStatus::Available)),
      std::string(bdl_store::availability_status_text(bdl_store::AvailabilityStatus::Unavailable)),
      std::string(bdl_store::availability_status_text(bdl_store::AvailabilityStatus::Unknown))};
  switch (status) {
    case bdl_store::AvailabilityStatus::Available: return &kWords[0];
    case bdl_store::AvailabilityStatus::Unavailable: return &kWords[1];
    case bdl_store::AvailabilityStatus::Unknown: break;
  }
  return &kWords[2];
}

const std::string* text_or_none(const std::optional<std::string>& text) { return text ? &*text : nullptr; }

const std::string* category_text(const std::optional<std::string>* category) {
  return category == nullptr ? nullptr : text_or_none(*category);
}

const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.get(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

// The product summary's members that the row tests and sort keys read, as the full summary
// writes them: of the row's own product, or of a local row's matched product.
void key_product_summary(LibraryKeyRow& row, const bdl_store::CatalogProductSummary& product, bool matched) {
  row.set(matched ? RowText::match_product_id : RowText::product_id, &product.product_id);
  row.set(matched ? RowText::match_title : RowText::title, text_or_none(product.title));
  row.set(matched ? RowText::match_shop_name : RowText::shop_name, text_or_none(product.shop_name));
  if (!matched) row.set(RowText::variant_name, text_or_none(product.variant_name));
  row.set(matched ? RowText::match_price_amount : RowText::price_amount,
          product.price ? &product.price->amount : nullptr);
  row.set(matched ? RowText::match_availability : RowText::availability,
          availability_text(product.availability_status));
}

}  // namespace

void LibraryRowPlan::Gathered::key_storage(LibraryKeyRow& row, std::span<const LibraryCopyRow* const> own,
                                           std::size_t stored) {
  // Without a presence test the key rows are read only for their number of copies.
  if (!storage_in_keys) {
    row.set(RowCount::stored, stored);
    return;
  }
  ensure_presence(own);
  const StorageCounts counts = storage_counts(own, presence);
  row.set(RowText::storage_state, counts.state);
  row.set(RowCount::stored, counts.stored);
  row.set(RowCount::present, counts.present);
  row.set(RowCount::missing, counts.missing);
  if (counts.unexpanded > 0) row.set(RowCount::unexpanded, counts.unexpanded);
  if (with_dates) row.set(RowCount::size_bytes, sum_present_copy_sizes(own, presence));
}

const std::string* LibraryRowPlan::Gathered::earliest_created(const std::vector<std::size_t>* positions) const {
  const std::string* earliest = nullptr;  // texts are read in place
  if (positions == nullptr) return earliest;
  for (std::size_t i : *positions) {
    if (earliest == nullptr || copies[i].copy.created_at < *earliest) earliest = &copies[i].copy.created_at;
  }
  return earliest;
}

LibraryKeyRow LibraryRowPlan::Gathered::product_key(std::size_t index) {
  const bdl_store::CatalogProductSummary& product = products[index];
  const ProductLinks& links = product_links[index];
  const std::vector<std::size_t>* positions = links.copy_positions;
  LibraryKeyRow row;
  row.product = true;
  key_product_summary(row, product, false);
  row.sources = links.sources;
  row.set(RowText::source_category, category_text(links.category));
  key_storage(row, storage_in_keys ? copies_at(positions) : std::vector<const LibraryCopyRow*>(),
              positions == nullptr ? 0 : positions->size());
  if (const auto operation = operations.find(product.product_id); operation != operations.end()) {
    row.set(RowText::operation_state, text_member(operation->second, "state"));
    row.set(RowText::operation_recovery, text_member(operation->second, "recoveryDisposition"));
  }
  if (positions != nullptr) {
    row.local_entries = std::ranges::any_of(*positions, [&](std::size_t i) {
      return imported_entries.contains(copies[i].copy.warehouse_item_id);
    });
  }
  if (with_dates) {
    const auto seen = first_seen.find(product.product_id);
    const std::string* product_seen =
        seen == first_seen.end() ? nullptr : text_or_none(seen->second.library_first_seen_at);
    const std::array<const std::string*, 2> candidates{product_seen, earliest_created(positions)};
    row.set(RowText::added_at, earliest_timestamp_text(candidates));
    row.set(RowText::published_at, seen == first_seen.end() ? nullptr : text_or_none(seen->second.published_at));
  }
  return row;
}

LibraryKeyRow LibraryRowPlan::Gathered::local_key(std::size_t index) {
  const bdl_store::WarehouseEntryCard& card = cards[index];
  const std::vector<const LibraryCopyRow*> own = entry_copy_rows(card.warehouse_item_id);
  LibraryKeyRow row;
  row.set(RowText::entry_id, &card.warehouse_item_id);
  row.set(RowText::entry_folder, &card.folder_name);
  row.set(RowText::entry_name, &card.display_name);
  row.set(RowText::entry_kind, &card.kind);
  for (const auto& artifact : card.artifacts) row.artifact_paths.push_back(&artifact.relative_path);
  key_storage(row, storage_in_keys ? own : std::span<const LibraryCopyRow* const>(), own.size());
  if (const auto entry_metadata = metadata.find(card.warehouse_item_id); entry_metadata != metadata.end()) {
    row.set(RowText::metadata_name, &entry_metadata->second.display_name);
  }
  const std::optional<MappingEvidence>& evidence = local_evidence[index];
  if (evidence) {
    const auto matched = match_index.by_id.find(evidence->product_id);
    if (matched != match_index.by_id.end()) {
      key_product_summary(row, *matched->second, true);
      row.match_sources = &sources_of(memberships, evidence->product_id);
      if (evidence->basis != "name") {
        const auto category = categories.find(evidence->product_id);
        row.set(RowText::source_category, category == categories.end() ? nullptr : text_or_none(category->second));
      }
    }
  }
  if (with_dates) row.set(RowText::added_at, &card.created_at);
  return row;
}

json::Value LibraryRowPlan::Gathered::product_row(std::size_t index) {
  const bdl_store::CatalogProductSummary& product = products[index];
  const ProductLinks& links = product_links[index];
  const std::vector<std::size_t>* positions = links.copy_positions;
  const std::vector<const LibraryCopyRow*> own = copies_at(positions);
  json::Value storage = storage_of(own);
  json::Object row;
  row.set("kind", "product");
  bdl_store::CatalogProductSummary shown = product;
  const json::Value* present = storage.get("presentCopies");
  shown.imported_artifacts =
      present != nullptr && present->is_unsigned() ? static_cast<std::uint32_t>(present->as_unsigned()) : 0;
  row.set("product", core::cant_fail(json::to_value(shown), kCardsWrite));
  row.set("variantCount", variant_count_of(variant_counts, product.product_id));
  row.set("sources", text_list(*links.sources));
  row.set("sourceCategory", category_value(links.category));
  row.set("storage", std::move(storage));
  row.set("copyIds", copy_id_list(own));
  const auto operation = operations.find(product.product_id);
  row.set("operation", operation == operations.end() ? json::Value(nullptr) : operation->second);
  std::set<std::size_t> entry_positions;
  if (positions != nullptr) {
    for (std::size_t i : *positions) {
      const auto entry = imported_entries.find(copies[i].copy.warehouse_item_id);
      if (entry != imported_entries.end()) entry_positions.insert(entry->second);
    }
  }
  if (!entry_positions.empty()) {
    json::Array local_entries;
    for (std::size_t position : entry_positions) {
      json::Object entry;
      entry.set("entryId", cards[position].warehouse_item_id);
      entry.set("displayName", cards[position].display_name);
      local_entries.emplace_back(std::move(entry));
    }
    row.set("localEntries", json::Value(std::move(local_entries)));
  }
  if (with_dates) {
    const auto seen = first_seen.find(product.product_id);
    const std::string* product_seen =
        seen == first_seen.end() ? nullptr : text_or_none(seen->second.library_first_seen_at);
    const std::array<const std::string*, 2> candidates{product_seen, earliest_created(positions)};
    const std::string* added = earliest_timestamp_text(candidates);
    row.set("addedAt", added == nullptr ? json::Value(nullptr) : json::Value(*added));
    row.set("publishedAt", seen == first_seen.end() ? json::Value(nullptr) : optional_text_value(seen->second.published_at));
    row.set("sizeBytes", sum_present_copy_sizes(own, presence));
  }
  return json::Value(std::move(row));
}

json::Value LibraryRowPlan::Gathered::local_row(std::size_t index) {
  const bdl_store::WarehouseEntryCard& card = cards[index];
  const std::vector<const LibraryCopyRow*> own_rows = entry_copy_rows(card.warehouse_item_id);
  const auto entry_metadata = metadata.find(card.warehouse_item_id);
  const std::optional<MappingEvidence>& evidence = local_evidence[index];
  json::Object row;
  row.set("kind", "local");
  row.set("entry", core::cant_fail(json::to_value(card), kCardsWrite));
  row.set("storage", storage_of(own_rows));
  row.set("copyIds", copy_id_list(own_rows));
  row.set("sourceCategory", nullptr);
  if (entry_metadata != metadata.end()) row.set("metadata", core::cant_fail(json::to_value(entry_metadata->second), kCardsWrite));
  if (evidence) {
    const auto matched = match_index.by_id.find(evidence->product_id);
    if (matched != match_index.by_id.end()) {
      const auto& matched_sources = sources_of(memberships, evidence->product_id);
      // The matched product shows the artifact count of its own row, when it has one.
      bdl_store::CatalogProductSummary product = *matched->second;
      if (product_has_row(product.product_id)) {
        const std::vector<const LibraryCopyRow*> held = copies_at(product_copy_positions(product.product_id));
        ensure_presence(held);
        product.imported_artifacts =
            static_cast<std::uint32_t>(count_copies_in_state(held, presence, CopyPresence::present));
      }
      row.set("sourceMatch", source_match_json(core::cant_fail(json::to_value(product), kCardsWrite), matched_sources,
                                               evidence->basis, evidence->verification));
      if (evidence->basis != "name") {
        row.set("sourceCategory", category_of(categories, evidence->product_id));
        row.set("variantCount", variant_count_of(variant_counts, evidence->product_id));
      }
    }
  }
  if (with_dates) {
    row.set("addedAt", card.created_at);
    row.set("publishedAt", nullptr);
    row.set("sizeBytes", sum_present_copy_sizes(own_rows, presence));
  }
  return json::Value(std::move(row));
}

Result<LibraryRowPlan, std::string> LibraryRowPlan::gather(const LibraryQuerySources& sources, bool with_dates,
                                                           const std::optional<std::string>& description_links_to,
                                                           KeyRowStorage key_storage) {
  TELVO_CHECK(sources.library != nullptr && sources.checks != nullptr, "library query without its stores");
  bdl_store::BdlStore& library = *sources.library;
  auto out = std::make_unique<Gathered>(sources.warehouse_root);
  Gathered& g = *out;
  g.with_dates = with_dates;
  g.storage_in_keys = key_storage == KeyRowStorage::summary;

  // Gathering.
  TELVO_TRY(g.products, read_or_store_failed(bdl_store::list_all_catalog_products(library)));
  TELVO_TRY(g.categories, read_or_store_failed(bdl_store::list_product_source_categories(library)));
  TELVO_TRY(g.variant_counts, read_or_store_failed(bdl_store::list_product_subproduct_counts(library)));
  if (with_dates) {
    TELVO_TRY(g.first_seen, read_or_store_failed(bdl_store::list_product_first_seen_times(library)));
  }
  if (description_links_to) {
    TELVO_TRY(const auto links, read_or_store_failed(bdl_store::list_product_description_links(library)));
    for (const auto& [product_id, targets] : links) {
      if (std::ranges::find(targets, *description_links_to) != targets.end()) {
        g.linking_products.insert(product_id);
      }
    }
  }
  TELVO_TRY(const auto removed_entries, read_or_store_failed(bdl_store::list_removed_local_entry_ids(library)));
  // Cards and copies from one reading of the copies.
  TELVO_TRY(auto listed, read_or_store_failed(bdl_store::list_warehouse_entries_and_copies(library, sources.default_mode)));
  g.cards = std::move(listed.cards);
  std::erase_if(g.cards, [&](const auto& card) { return removed_entries.contains(card.warehouse_item_id); });
  g.copies = std::move(listed.copies);
  std::erase_if(g.copies, [&](const auto& row) { return removed_entries.contains(row.copy.warehouse_item_id); });
  std::unordered_set<std::string_view> card_ids;
  for (const auto& card : g.cards) card_ids.insert(card.warehouse_item_id);
  TELVO_TRY(auto listed_metadata, read_or_store_failed(bdl_store::list_library_entry_metadata(library)));
  std::unordered_map<std::string, std::string> metadata_products;
  for (auto& entry : listed_metadata) {
    if (!card_ids.contains(entry.entry_id)) continue;
    if (entry.product_id) metadata_products.emplace(entry.entry_id, *entry.product_id);
    std::string id = entry.entry_id;
    g.metadata.emplace(std::move(id), std::move(entry));
  }

  if (sources.load_proofs && !sources.load_proofs()) return unexpected(kQueryRowsStoreFailed);
  // Presence before attribution, of every copy, once per query.
  g.presence.reserve(g.copies.size());
  presence_by_copy_id(g.presence_context, g.copies, g.presence);

  // Read only while the rows are found: its inputs and itself go before the rows are built.
  Attribution attribution;
  {
    TELVO_TRY(const auto all_downloadables, read_or_store_failed(bdl_store::list_downloadable_products(library)));
    std::unordered_map<std::int64_t, std::string> downloadables;
    for (const auto& row : g.copies) {
      if (!row.managed_downloadable_id) continue;
      const auto found = all_downloadables.find(*row.managed_downloadable_id);
      if (found != all_downloadables.end()) downloadables.emplace(found->first, found->second);
    }
    std::unordered_set<std::string> scope_ids;
    for (const auto& product : g.products) scope_ids.insert(product.product_id);
    std::vector<AttributionItem> items;
    items.reserve(g.cards.size());
    for (const auto& card : g.cards) items.push_back({card.warehouse_item_id, card.kind});
    auto proofs = sources.checks->lock_or_fatal();
    const AttributionInputs inputs{.products_in_scope = &scope_ids,
                                   .items = items,
                                   .copies = g.copies,
                                   .downloadable_products = &downloadables,
                                   .proofs = &*proofs,
                                   .fixed_products = &metadata_products};
    attribution = attribute_copies_to_products(inputs, g.presence);
  }

  TELVO_TRY(g.memberships, read_or_store_failed(bdl_store::list_product_library_memberships(library)));
  for (const auto& product : g.products) g.memberships.try_emplace(product.product_id);

  if (!sources.list_download_batches) return unexpected(kQueryRowsStoreFailed);
  auto batches = sources.list_download_batches();
  if (!batches) return unexpected(kQueryRowsStoreFailed);
  g.operations = index_operations(*batches);

  // Each attributed product's positions, looked up once per product.
  std::vector<std::vector<std::size_t>*> positions_of(attribution.product_ids.size(), nullptr);
  for (std::size_t i = 0; i < g.copies.size(); ++i) {
    const auto& row = g.copies[i];
    const std::span<const std::uint32_t> attributed = attribution.products_of_copy(i);
    if (attributed.empty()) {
      g.entry_copies[row.copy.warehouse_item_id].push_back(i);  // no product position names it
      continue;
    }
    for (const std::uint32_t product : attributed) {
      auto& positions = positions_of[product];
      if (positions == nullptr) positions = &g.product_copies[attribution.product_ids[product]];
      positions->push_back(i);
    }
  }
  for (std::size_t i = 0; i < g.cards.size(); ++i) {
    if (g.cards[i].kind == "imported_material") g.imported_entries.emplace(g.cards[i].warehouse_item_id, i);
  }
  TELVO_TRY(g.removed_products, read_or_store_failed(bdl_store::list_removed_product_card_ids(library)));

  // Which rows exist: products in listing order, then entries.
  g.link_products();
  for (std::size_t i = 0; i < g.products.size(); ++i) {
    if (g.product_has_row(i)) g.rows.push_back({Gathered::Kind::product, i});
  }
  g.match_index = build_product_match_index(g.products);
  g.local_evidence.resize(g.cards.size());
  // An entry whose copies all went to products gets no row; one without copies keeps its row.
  std::unordered_set<std::string_view> items_with_copies;
  for (const auto& row : g.copies) items_with_copies.insert(row.copy.warehouse_item_id);
  for (std::size_t i = 0; i < g.cards.size(); ++i) {
    auto& card = g.cards[i];
    const std::vector<const LibraryCopyRow*> own = g.entry_copy_rows(card.warehouse_item_id);
    if (own.empty() && items_with_copies.contains(card.warehouse_item_id)) continue;
    // A card shows only the artifacts of its own copies, made for the cards with a row alone.
    card.artifacts = bdl_store::card_artifacts(own);
    const auto entry_metadata = g.metadata.find(card.warehouse_item_id);
    const std::optional<std::string> metadata_product =
        entry_metadata == g.metadata.end() ? std::nullopt : entry_metadata->second.product_id;
    g.local_evidence[i] = match_booth_product(card.display_name, own, g.match_index,
                                              attribution.product_digests, metadata_product);
    g.rows.push_back({Gathered::Kind::local, i});
  }
  if (with_dates) {
    for (const auto& [product_id, times] : g.first_seen) g.first_seen_texts.emplace(product_id, times.library_first_seen_at);
  }
  return LibraryRowPlan(std::move(out));
}

LibraryRowPlan::LibraryRowPlan(std::unique_ptr<Gathered> gathered) : gathered_(std::move(gathered)) {}
LibraryRowPlan::LibraryRowPlan(LibraryRowPlan&&) noexcept = default;
LibraryRowPlan& LibraryRowPlan::operator=(LibraryRowPlan&&) noexcept = default;
LibraryRowPlan::~LibraryRowPlan() = default;

std::vector<LibraryKeyRow> LibraryRowPlan::key_rows() {
  std::vector<LibraryKeyRow> rows;
  rows.reserve(gathered_->rows.size());
  for (std::size_t n = 0; n < gathered_->rows.size(); ++n) {
    const auto origin = gathered_->rows[n];
    rows.push_back(origin.kind == Gathered::Kind::product ? gathered_->product_key(origin.index)
                                                          : gathered_->local_key(origin.index));
    rows.back().row_number = n;
  }
  return rows;
}

json::Value LibraryRowPlan::full_row(std::size_t row_number) {
  const auto origin = gathered_->rows.at(row_number);
  return origin.kind == Gathered::Kind::product ? gathered_->product_row(origin.index)
                                                : gathered_->local_row(origin.index);
}

std::size_t LibraryRowPlan::row_count() const { return gathered_->rows.size(); }

const std::unordered_set<std::string>& LibraryRowPlan::linking_products() const {
  return gathered_->linking_products;
}

const std::unordered_map<std::string, std::optional<std::string>>& LibraryRowPlan::first_seen() const {
  return gathered_->first_seen_texts;
}

Result<LibraryRows, std::string> build_library_rows(const LibraryQuerySources& sources, bool with_dates,
                                                    const std::optional<std::string>& description_links_to) {
  TELVO_TRY(LibraryRowPlan plan,
            LibraryRowPlan::gather(sources, with_dates, description_links_to, KeyRowStorage::summary));
  LibraryRows out;
  out.rows.reserve(plan.row_count());
  for (std::size_t n = 0; n < plan.row_count(); ++n) out.rows.push_back(plan.full_row(n));
  out.linking_products = plan.linking_products();
  out.first_seen = plan.first_seen();
  return out;
}

}  // namespace telvo::acquisition

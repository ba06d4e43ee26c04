#include "acquisition/library_views/library_query_rows.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <set>
#include <utility>

#include "acquisition/booth_pages/description_dependencies.hpp"
#include "acquisition/library_views/copy_presence.hpp"
#include "acquisition/library_views/library_entry_views.hpp"
#include "acquisition/library_views/mapping_evidence.hpp"
#include "acquisition/library_views/source_attribution.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/library_entry_metadata.hpp"
#include "core/fatal.hpp"
#include "core/json_record.hpp"

namespace telvo::acquisition {
namespace {

using bdl_store::LibraryCopyView;
using bdl_store::ListedItem;
using bdl_store::ListedProduct;

const std::string kQueryRowsStoreFailed = "store_failed";
// Cards, products and metadata hold no path and no epoch time, the only members that can fail to
// write.
constexpr std::string_view kCardsWrite = "library cards always write";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::uint32_t kNoPlace = static_cast<std::uint32_t>(-1);

template <typename T>
Result<T, std::string> read_or_store_failed(bdl_store::BdlResult<T> result) {
  if (!result) return unexpected(kQueryRowsStoreFailed);
  return std::move(*result);
}

const std::string_view* text_or_none(const bdl_store::NullableText& text) { return text.get(); }

json::Value nullable_text_value(const bdl_store::NullableText& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value text_list(std::span<const std::string> texts) {
  json::Array list;
  list.reserve(texts.size());
  for (const auto& text : texts) list.emplace_back(text);
  return json::Value(std::move(list));
}

json::Value copy_id_list(std::span<const LibraryCopyView* const> copies) {
  json::Array list;
  list.reserve(copies.size());
  for (const LibraryCopyView* copy : copies) list.emplace_back(copy->copy_id());
  return json::Value(std::move(list));
}

// The availability words, held once so that key rows can point at them.
const std::string_view* availability_text(bdl_store::AvailabilityStatus status) {
  static constexpr std::array<std::string_view, 3> kWords{"available", "unavailable", "unknown"};
  switch (status) {
    case bdl_store::AvailabilityStatus::Available: return &kWords[0];
    case bdl_store::AvailabilityStatus::Unavailable: return &kWords[1];
    case bdl_store::AvailabilityStatus::Unknown: break;
  }
  return &kWords[2];
}

// A run of positions in a flat list.
struct Run {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

// The text member of a download batch as a view into the batch (none: missing or no text).
std::string_view batch_text(const json::Value& batch, std::string_view key, bool& present) {
  const json::Value* value = batch.get(key);
  present = value != nullptr && value->is_string();
  return present ? std::string_view(value->as_string()) : std::string_view();
}

}  // namespace

const std::string_view* earliest_timestamp_text(std::span<const std::string_view* const> texts) {
  const std::string_view* earliest = nullptr;
  for (const std::string_view* text : texts) {
    if (text != nullptr && (earliest == nullptr || *text < *earliest)) earliest = text;
  }
  return earliest;
}

std::uint64_t sum_present_copy_sizes(std::span<const LibraryCopyView* const> copies,
                                     std::span<const CopyPresence> states) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (states[i] == CopyPresence::present) sum += copies[i]->size_bytes;
  }
  return sum;
}

// What one query gathered: the library as the page reads it, and what the query found in it.
struct LibraryRowPlan::Gathered final : KeyRowTexts {
  enum class Kind : std::uint8_t { product, local };
  struct RowOrigin {
    Kind kind;
    std::size_t index;  // into the products or the items
  };
  // A copy's own states and rows, read in place: a row's copies are never copied together.
  struct OwnCopies {
    std::vector<const LibraryCopyView*> rows;
    std::vector<CopyPresence> states;
  };

  std::unique_ptr<bdl_store::LibraryListing> listing;
  const bdl_store::LibraryListing& read;  // *listing
  bdl_store::BdlStore* library = nullptr;
  bdl_store::ArtifactMode default_mode = bdl_store::ArtifactMode::UseOriginalUnitypackage;
  bool with_dates = false;
  bool storage_in_keys = false;
  LinkingProducts linking_products;

  // Product id -> position, for the attribution only: it goes with it (product_of searches the
  // products, which lie by id).
  ProductScope product_scope;
  // The entries' metadata, few beside the entries: each item's place in `metadata` (kNoPlace: none).
  std::vector<bdl_store::LibraryEntryMetadata> metadata;
  std::vector<std::string_view> metadata_names;  // by place in `metadata`
  std::vector<std::uint32_t> metadata_of;        // by item position

  std::vector<CopyPresence> presence;  // by copy position, checked once per query
  // Copies attributed to no product, by item position (listing order kept) -> copy positions.
  PositionRuns entry_copies;
  PositionRuns product_copies;  // by product position: its attributed copies
  std::vector<json::Value> batches;
  // A product's operation: its batch, and the batch's state and recovery disposition texts (views
  // into it). Few products have one: they are held by product position, not a place for each.
  struct Operation {
    std::size_t product = 0;
    const json::Value* batch = nullptr;  // into `batches`
    std::array<std::string_view, 2> texts;
    std::array<bool, 2> has_text{};
  };
  std::vector<Operation> operations;  // by product position, one each
  core::LargeVector<RowOrigin> rows;
  // The evidence of the local rows that have some, by their place (each item's in `evidence_of`).
  std::vector<MappingEvidence> local_evidence;
  core::LargeVector<std::uint32_t> evidence_of;  // by item position (kNoPlace: none)
  core::LargeVector<std::size_t> local_match;    // by item position: the matched product (kNone: none)
  std::vector<bool> downloaded_original;   // by copy position: attributed by its download
  // By item with a row: its own copies by relative path (the card's artifacts) and their paths.
  core::LargeVector<std::uint32_t> artifact_copies;
  core::LargeVector<std::string_view> artifact_path_texts;
  std::vector<Run> artifact_runs;
  // The earliest creation time of product rows' copies whose time is their own (a listing's copies
  // share theirs): few or none. A deque, so that the views stay put as it grows.
  mutable std::deque<std::string_view> own_created_texts;
  // The full summaries of the products the full rows show, by product position.
  std::unordered_map<std::size_t, bdl_store::CatalogSummaryAndCount> summaries;

  explicit Gathered(std::unique_ptr<bdl_store::LibraryListing> fresh) : listing(std::move(fresh)), read(*listing) {}

  const Operation* operation_of(std::size_t product) const {
    const auto found = std::ranges::lower_bound(operations, product, {}, &Operation::product);
    return found != operations.end() && found->product == product ? &*found : nullptr;
  }
  std::size_t product_of(std::string_view product_id) const {
    const auto found = std::ranges::lower_bound(read.products, product_id, {}, &ListedProduct::product_id);
    return found != read.products.end() && found->product_id == product_id
               ? static_cast<std::size_t>(found - read.products.begin())
               : kNone;
  }
  OwnCopies own_copies(std::span<const std::uint32_t> positions) const {
    OwnCopies out;
    out.rows.reserve(positions.size());
    out.states.reserve(positions.size());
    for (std::size_t i : positions) {
      out.rows.push_back(&read.copies[i]);
      out.states.push_back(presence[i]);
    }
    return out;
  }
  bool imported_copy(std::size_t copy) const {
    const std::uint32_t item = read.item_of_copy[copy];
    return item != bdl_store::LibraryListing::kNoItem && read.items[item].imported;
  }
  // A product gets a row when it is not removed and has copies or library memberships.
  bool has_row(std::size_t product) const {
    const ListedProduct& p = read.products[product];
    return !p.removed && (!product_copies.of(product).empty() || p.sources != 0);
  }
  std::span<const std::string_view> artifact_paths_of(std::size_t item) const {
    const Run run = artifact_runs[item];
    return std::span<const std::string_view>(artifact_path_texts).subspan(run.start, run.size);
  }
  json::Value product_summary_json(std::size_t product, std::optional<std::uint32_t> imported_artifacts) const {
    bdl_store::CatalogProductSummary shown = summaries.at(product).summary;
    if (imported_artifacts) shown.imported_artifacts = *imported_artifacts;
    return core::cant_fail(json::to_value(shown), kCardsWrite);
  }
  std::uint32_t present_copies(std::size_t product) const {
    const std::span<const std::uint32_t> held = product_copies.of(product);
    return static_cast<std::uint32_t>(
        std::ranges::count_if(held, [&](std::size_t i) { return presence[i] == CopyPresence::present; }));
  }

  // KeyRowTexts: the texts of a key row's product or entry, as its summary writes them.
  const std::string_view* text(const LibraryKeyRow& row, RowText field) const override;
  const std::vector<std::string>* sources(const LibraryKeyRow& row) const override;
  std::span<const std::string_view> artifact_paths(const LibraryKeyRow& row) const override;
  const std::string_view* product_text(const ListedProduct& product, RowText field) const;
  const std::string_view* entry_text(std::size_t item, RowText field) const;
  // The creation time of the earliest of the copies (listed by creation time), where it lies.
  const std::string_view* earliest_created_text(std::span<const std::uint32_t> positions) const;

  json::Value product_row(std::size_t index);
  Result<json::Value, std::string> local_row(std::size_t index);
  LibraryKeyRow product_key(std::size_t index);
  LibraryKeyRow local_key(std::size_t index);
  // The key row's storage counts: every one when presence is read for every copy, else the
  // number of copies alone; the size of the present copies with the dates.
  void key_storage(LibraryKeyRow& row, std::span<const std::uint32_t> positions);
  // Reads the summaries of the products that the rows of `row_numbers` show.
  Result<void, std::string> read_summaries(std::span<const std::size_t> row_numbers);

  // Gathering steps.
  // `metadata_products`: entry id -> the product its metadata names.
  Result<void, std::string> read_metadata(std::span<const AttributionItem> items,
                                          core::TextMap<std::string>& metadata_products);
  void index_operations();
  void place_copies(const Attribution& attribution);
  void find_local_rows(const ProductMatchIndex& match_index);
  // The downloads' products serve the attribution alone, and the copies' product lists the
  // attribution and the local rows' matching: each goes once they are done, so that what comes
  // after (the match index, the key rows) takes its room.
  void release_attribution_inputs();
  void release_matching_inputs();
};

void LibraryRowPlan::Gathered::key_storage(LibraryKeyRow& row, std::span<const std::uint32_t> positions) {
  // Without a presence test the key rows are read only for their number of copies.
  if (!storage_in_keys) {
    row.set(RowCount::stored, positions.size());
    return;
  }
  const OwnCopies own = own_copies(positions);
  const StorageCounts counts = storage_counts(own.rows, own.states);
  row.storage_state = counts.state;
  row.set(RowCount::stored, counts.stored);
  row.set(RowCount::present, counts.present);
  row.set(RowCount::missing, counts.missing);
  if (counts.unexpanded > 0) row.set(RowCount::unexpanded, counts.unexpanded);
  if (with_dates) row.set(RowCount::size_bytes, sum_present_copy_sizes(own.rows, own.states));
}

const std::string_view* LibraryRowPlan::Gathered::earliest_created_text(
    std::span<const std::uint32_t> positions) const {
  // The positions ascend, and the copies are listed by creation time: the first is the earliest.
  if (positions.empty()) return nullptr;
  // A listed copy's creation time lies in the texts it shares with its item's copies.
  const LibraryCopyView& first = read.copies[positions.front()];
  return first.shared != nullptr ? &first.shared->created_at : &own_created_texts.emplace_back(first.created_at());
}

// The product's members that the row tests and sort keys read, as its summary writes them: of
// the row's own product (`field` one of a product row's), or of a local row's matched product
// (a sourceMatch field).
const std::string_view* LibraryRowPlan::Gathered::product_text(const ListedProduct& product, RowText field) const {
  switch (field) {
    case RowText::product_id:
    case RowText::match_product_id: return &product.product_id;
    case RowText::title:
    case RowText::match_title: return text_or_none(product.title);
    case RowText::shop_name:
    case RowText::match_shop_name: return text_or_none(product.shop_name);
    case RowText::variant_name: return text_or_none(product.variant_name);
    case RowText::price_amount:
    case RowText::match_price_amount: return text_or_none(product.price_amount);
    case RowText::availability:
    case RowText::match_availability: return availability_text(product.availability);
    case RowText::source_category: return text_or_none(product.source_category);
    default: return nullptr;
  }
}

const std::string_view* LibraryRowPlan::Gathered::entry_text(std::size_t index, RowText field) const {
  const ListedItem& item = read.items[index];
  switch (field) {
    case RowText::entry_id: return &item.warehouse_item_id;
    case RowText::entry_name: return &item.display_name;
    case RowText::entry_folder: return &item.folder_name;
    case RowText::entry_kind: return &item.kind;
    case RowText::metadata_name: return metadata_of[index] != kNoPlace ? &metadata_names[metadata_of[index]] : nullptr;
    case RowText::added_at: return with_dates ? &item.created_at : nullptr;
    default: break;
  }
  const std::size_t matched = local_match[index];
  if (matched == kNone) return nullptr;
  // The category of a product matched by name alone is not the entry's.
  if (field == RowText::source_category && local_evidence[evidence_of[index]].basis == "name") return nullptr;
  return product_text(read.products[matched], field);
}

const std::string_view* LibraryRowPlan::Gathered::text(const LibraryKeyRow& row, RowText field) const {
  if (!LibraryKeyRow::holds(row.product, field)) return nullptr;
  if (!row.product) return entry_text(row.origin, field);
  const ListedProduct& product = read.products[row.origin];
  switch (field) {
    case RowText::operation_state:
    case RowText::operation_recovery: {
      const Operation* operation = operation_of(row.origin);
      const std::size_t which = field == RowText::operation_state ? 0 : 1;
      return operation != nullptr && operation->has_text[which] ? &operation->texts[which] : nullptr;
    }
    case RowText::added_at: {
      if (!with_dates) return nullptr;
      const std::array<const std::string_view*, 2> candidates{text_or_none(product.first_seen_at),
                                                              earliest_created_text(product_copies.of(row.origin))};
      return earliest_timestamp_text(candidates);
    }
    case RowText::published_at: return with_dates ? text_or_none(product.published_at) : nullptr;
    default: return product_text(product, field);
  }
}

const std::vector<std::string>* LibraryRowPlan::Gathered::sources(const LibraryKeyRow& row) const {
  if (row.product) return &bdl_store::library_type_texts(read.products[row.origin].sources);
  const std::size_t matched = local_match[row.origin];
  return matched == kNone ? nullptr : &bdl_store::library_type_texts(read.products[matched].sources);
}

std::span<const std::string_view> LibraryRowPlan::Gathered::artifact_paths(const LibraryKeyRow& row) const {
  if (row.product) return {};
  return artifact_paths_of(row.origin);
}

LibraryKeyRow LibraryRowPlan::Gathered::product_key(std::size_t index) {
  const std::span<const std::uint32_t> positions = product_copies.of(index);
  LibraryKeyRow row;
  row.product = true;
  row.origin = static_cast<std::uint32_t>(index);
  row.texts = this;
  key_storage(row, positions);
  if (!positions.empty()) {
    row.local_entries = std::ranges::any_of(positions, [&](std::size_t i) { return imported_copy(i); });
  }
  return row;
}

LibraryKeyRow LibraryRowPlan::Gathered::local_key(std::size_t index) {
  LibraryKeyRow row;
  row.origin = static_cast<std::uint32_t>(index);
  row.texts = this;
  key_storage(row, entry_copies.of(index));
  return row;
}

json::Value LibraryRowPlan::Gathered::product_row(std::size_t index) {
  const ListedProduct& product = read.products[index];
  const std::span<const std::uint32_t> positions = product_copies.of(index);
  const OwnCopies own = own_copies(positions);
  json::Value storage = storage_summary(own.rows, own.states);
  json::Object row;
  row.set("kind", "product");
  const json::Value* present = storage.get("presentCopies");
  row.set("product", product_summary_json(index, present != nullptr && present->is_unsigned()
                                                     ? static_cast<std::uint32_t>(present->as_unsigned())
                                                     : 0));
  row.set("variantCount", summaries.at(index).subproduct_count);
  row.set("sources", text_list(bdl_store::library_type_texts(product.sources)));
  row.set("sourceCategory", nullable_text_value(product.source_category));
  row.set("storage", std::move(storage));
  row.set("copyIds", copy_id_list(own.rows));
  const Operation* operation = operation_of(index);
  row.set("operation", operation == nullptr ? json::Value(nullptr) : *operation->batch);
  std::set<std::uint32_t> entry_positions;
  for (std::size_t i : positions) {
    if (imported_copy(i)) entry_positions.insert(read.item_of_copy[i]);
  }
  if (!entry_positions.empty()) {
    json::Array local_entries;
    for (std::uint32_t position : entry_positions) {
      json::Object entry;
      entry.set("entryId", read.items[position].warehouse_item_id);
      entry.set("displayName", read.items[position].display_name);
      local_entries.emplace_back(std::move(entry));
    }
    row.set("localEntries", json::Value(std::move(local_entries)));
  }
  if (with_dates) {
    const std::array<const std::string_view*, 2> candidates{text_or_none(product.first_seen_at),
                                                            earliest_created_text(positions)};
    const std::string_view* added = earliest_timestamp_text(candidates);
    row.set("addedAt", added == nullptr ? json::Value(nullptr) : json::Value(*added));
    row.set("publishedAt", nullable_text_value(product.published_at));
    row.set("sizeBytes", sum_present_copy_sizes(own.rows, own.states));
  }
  return json::Value(std::move(row));
}

Result<json::Value, std::string> LibraryRowPlan::Gathered::local_row(std::size_t index) {
  const ListedItem& item = read.items[index];
  TELVO_TRY(bdl_store::WarehouseEntryCard card, read_or_store_failed(bdl_store::listed_item_card(item, default_mode)));
  const OwnCopies own = own_copies(entry_copies.of(index));
  {
    // The card shows the artifacts of its own copies.
    const Run run = artifact_runs[index];
    std::vector<const LibraryCopyView*> artifacts;
    artifacts.reserve(run.size);
    for (std::uint32_t k = 0; k < run.size; ++k) artifacts.push_back(&read.copies[artifact_copies[run.start + k]]);
    card.artifacts = bdl_store::card_artifacts(artifacts);
  }
  json::Object row;
  row.set("kind", "local");
  row.set("entry", core::cant_fail(json::to_value(card), kCardsWrite));
  row.set("storage", storage_summary(own.rows, own.states));
  row.set("copyIds", copy_id_list(own.rows));
  row.set("sourceCategory", nullptr);
  if (metadata_of[index] != kNoPlace) {
    row.set("metadata", core::cant_fail(json::to_value(metadata[metadata_of[index]]), kCardsWrite));
  }
  if (const std::size_t matched = local_match[index]; matched != kNone) {
    const MappingEvidence& evidence = local_evidence[evidence_of[index]];
    const ListedProduct& product = read.products[matched];
    // The matched product shows the artifact count of its own row, when it has one.
    const std::optional<std::uint32_t> imported =
        has_row(matched) ? std::optional<std::uint32_t>(present_copies(matched)) : std::nullopt;
    row.set("sourceMatch", source_match_json(product_summary_json(matched, imported),
                                             bdl_store::library_type_texts(product.sources), evidence.basis,
                                             evidence.verification));
    if (evidence.basis != "name") {
      row.set("sourceCategory", nullable_text_value(product.source_category));
      row.set("variantCount", summaries.at(matched).subproduct_count);
    }
  }
  if (with_dates) {
    row.set("addedAt", card.created_at);
    row.set("publishedAt", nullptr);
    row.set("sizeBytes", sum_present_copy_sizes(own.rows, own.states));
  }
  return json::Value(std::move(row));
}

Result<void, std::string> LibraryRowPlan::Gathered::read_summaries(std::span<const std::size_t> row_numbers) {
  std::vector<std::size_t> wanted;
  for (const std::size_t n : row_numbers) {
    const RowOrigin origin = rows.at(n);
    const std::size_t product = origin.kind == Kind::product ? origin.index : local_match[origin.index];
    if (product != kNone && !summaries.contains(product)) wanted.push_back(product);
  }
  std::ranges::sort(wanted);
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.empty()) return {};
  // Many rows read the whole catalog in one pass; a page's few ask for theirs.
  if (wanted.size() > std::max<std::size_t>(256, read.products.size() / 16)) {
    std::vector<std::uint32_t> counts;  // by place in the catalog
    TELVO_TRY(std::vector<bdl_store::CatalogProductSummary> all,
              read_or_store_failed(bdl_store::list_all_catalog_products(
                  *library, [&](std::size_t position, bdl_store::ProductListingFacts&& facts) {
                    if (counts.size() <= position) counts.resize(position + 1);
                    counts[position] = facts.subproduct_count;
                  })));
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::size_t product = product_of(all[i].product_id);
      if (product != kNone && std::ranges::binary_search(wanted, product)) {
        summaries.insert_or_assign(product, bdl_store::CatalogSummaryAndCount{std::move(all[i]),
                                                                             i < counts.size() ? counts[i] : 0});
      }
    }
  } else {
    std::vector<std::string_view> ids;
    ids.reserve(wanted.size());
    for (const std::size_t product : wanted) ids.push_back(read.products[product].product_id);
    TELVO_TRY(auto found, read_or_store_failed(bdl_store::read_catalog_summaries(*library, ids)));
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      if (found[k]) summaries.insert_or_assign(wanted[k], std::move(*found[k]));
    }
  }
  // A product the listing holds that the catalog no longer gives: the reads saw different states.
  for (const std::size_t product : wanted) {
    if (!summaries.contains(product)) return unexpected(kQueryRowsStoreFailed);
  }
  return {};
}

Result<void, std::string> LibraryRowPlan::Gathered::read_metadata(std::span<const AttributionItem> items,
                                                                  core::TextMap<std::string>& metadata_products) {
  TELVO_TRY(auto listed, read_or_store_failed(bdl_store::list_library_entry_metadata(*library)));
  metadata_of.assign(read.items.size(), kNoPlace);
  if (listed.empty()) return {};
  const ItemPositions positions = item_positions(items);
  for (auto& entry : listed) {
    const auto item = positions.find(entry.entry_id);
    if (item == positions.end()) continue;
    if (entry.product_id) metadata_products.emplace(entry.entry_id, *entry.product_id);
    if (metadata_of[item->second] == kNoPlace) {  // the first of an entry stays
      metadata_of[item->second] = static_cast<std::uint32_t>(metadata.size());
      metadata.push_back(std::move(entry));
    }
  }
  // The names are viewed once the metadata no longer moves.
  metadata_names.reserve(metadata.size());
  for (const bdl_store::LibraryEntryMetadata& entry : metadata) metadata_names.emplace_back(entry.display_name);
  return {};
}

// The operation of each product: running batches first, then the others, listing order within
// each; the first batch under a product id stays.
void LibraryRowPlan::Gathered::index_operations() {
  operations.clear();
  auto add = [&](const json::Value& batch) {
    bool has_id = false;
    const std::string_view id = batch_text(batch, "productId", has_id);
    const std::size_t product = product_of(has_id ? id : std::string_view());
    if (product == kNone) return;
    Operation& operation = operations.emplace_back();
    operation.product = product;
    operation.batch = &batch;
    operation.texts = {batch_text(batch, "state", operation.has_text[0]),
                       batch_text(batch, "recoveryDisposition", operation.has_text[1])};
  };
  auto running = [](const json::Value& batch) {
    bool present = false;
    return batch_text(batch, "state", present) == "running" && present;
  };
  for (const auto& batch : batches) {
    if (running(batch)) add(batch);
  }
  for (const auto& batch : batches) {
    if (!running(batch)) add(batch);
  }
  // By product, the first added of each staying.
  std::stable_sort(operations.begin(), operations.end(),
                   [](const Operation& a, const Operation& b) { return a.product < b.product; });
  operations.erase(std::unique(operations.begin(), operations.end(),
                               [](const Operation& a, const Operation& b) { return a.product == b.product; }),
                   operations.end());
}

// Each copy goes to the products it is attributed to, or else to its entry.
void LibraryRowPlan::Gathered::place_copies(const Attribution& attribution) {
  // The scope is the products: every attributed product is one of them.
  product_copies = PositionRuns::group(read.products.size(), read.copies.size(), [&](std::size_t i, auto&& add) {
    for (const std::uint32_t product : attribution.products_of_copy(i)) add(attribution.product_slots[product]);
  });
  entry_copies = PositionRuns::group(read.items.size(), read.copies.size(), [&](std::size_t i, auto&& add) {
    const std::uint32_t item = read.item_of_copy[i];
    if (attribution.products_of_copy(i).empty() && item != bdl_store::LibraryListing::kNoItem) add(item);
  });
}

// An entry whose copies all went to products gets no row; one without copies keeps its row.
void LibraryRowPlan::Gathered::find_local_rows(const ProductMatchIndex& match_index) {
  std::vector<bool> items_with_copies(read.items.size(), false);
  for (const std::uint32_t item : read.item_of_copy) {
    if (item != bdl_store::LibraryListing::kNoItem) items_with_copies[item] = true;
  }
  // A matched product's downloaded digests: those of its copies that are originals attributed by
  // their download, sorted and unique, as the attribution would list them for every product.
  std::vector<std::string_view> digests;
  const ProductDigestsOf digests_of =
      [&](std::string_view product_id) -> std::optional<std::span<const std::string_view>> {
    const auto product = match_index.by_id.find(product_id);
    if (product == match_index.by_id.end()) return std::nullopt;
    digests.clear();
    for (const std::uint32_t copy : product_copies.of(product->second)) {
      if (downloaded_original[copy]) digests.push_back(read.copies[copy].artifact_sha256());
    }
    if (digests.empty()) return std::nullopt;
    std::ranges::sort(digests);
    digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
    return std::span<const std::string_view>(digests);
  };
  evidence_of.assign(read.items.size(), kNoPlace);
  local_match.assign(read.items.size(), kNone);
  artifact_runs.assign(read.items.size(), Run{});
  for (std::size_t i = 0; i < read.items.size(); ++i) {
    const std::span<const std::uint32_t> positions = entry_copies.of(i);
    if (positions.empty() && items_with_copies[i]) continue;
    const OwnCopies own = own_copies(positions);
    // The card shows only the artifacts of its own copies, by relative path (unique in an item).
    Run& run = artifact_runs[i];
    run.start = static_cast<std::uint32_t>(artifact_copies.size());
    run.size = static_cast<std::uint32_t>(positions.size());
    artifact_copies.insert(artifact_copies.end(), positions.begin(), positions.end());
    std::sort(artifact_copies.begin() + run.start, artifact_copies.end(), [&](std::uint32_t a, std::uint32_t b) {
      return read.copies[a].relative_path() < read.copies[b].relative_path();
    });
    const std::optional<std::string> metadata_product =
        metadata_of[i] != kNoPlace ? metadata[metadata_of[i]].product_id : std::nullopt;
    std::optional<MappingEvidence> evidence =
        match_booth_product(read.items[i].display_name, own.rows, match_index, digests_of, metadata_product);
    if (evidence) {
      const auto matched = match_index.by_id.find(evidence->product_id);
      if (matched != match_index.by_id.end()) local_match[i] = matched->second;
      evidence_of[i] = static_cast<std::uint32_t>(local_evidence.size());
      local_evidence.push_back(std::move(*evidence));
    }
    rows.push_back({Kind::local, i});
  }
  artifact_path_texts.reserve(artifact_copies.size());
  for (const std::uint32_t copy : artifact_copies) artifact_path_texts.push_back(read.copies[copy].relative_path());
}

// A list assigned `{}` keeps its room: each is replaced by an empty one.
void LibraryRowPlan::Gathered::release_attribution_inputs() {
  listing->downloadable_products = std::vector<bdl_store::DownloadableProduct>();
}

void LibraryRowPlan::Gathered::release_matching_inputs() {
  bdl_store::LibraryListing& own = *listing;
  for (LibraryCopyView& copy : own.copies) copy.product_ids = {};
  own.product_ids = core::LargeVector<std::string_view>();
}

Result<LibraryRowPlan, std::string> LibraryRowPlan::gather(const LibraryQuerySources& sources, bool with_dates,
                                                           const std::optional<std::string>& description_links_to,
                                                           KeyRowStorage key_storage) {
  TELVO_CHECK(sources.library != nullptr && sources.checks != nullptr, "library query without its stores");
  bdl_store::BdlStore& library = *sources.library;
  TELVO_TRY(std::unique_ptr<bdl_store::LibraryListing> listing,
            read_or_store_failed(bdl_store::read_library_listing(library)));
  auto out = std::make_unique<Gathered>(std::move(listing));
  Gathered& g = *out;
  const bdl_store::LibraryListing& r = g.read;
  g.library = &library;
  g.default_mode = sources.default_mode;
  g.with_dates = with_dates;
  g.storage_in_keys = key_storage == KeyRowStorage::summary;
  if (description_links_to) {
    TELVO_TRY(const auto linking,
              read_or_store_failed(apply_description_links_to_products(library, *description_links_to)));
    g.linking_products.insert(linking.begin(), linking.end());
  }
  g.product_scope = ProductScope(r.products.size());
  for (std::size_t i = 0; i < r.products.size(); ++i) g.product_scope.try_emplace(r.products[i].product_id, i);
  // What only the attribution reads goes with it, before the rows are found.
  Attribution attribution;
  {
    core::LargeVector<AttributionItem> items;  // by item position; views into the listing
    items.reserve(r.items.size());
    for (const ListedItem& item : r.items) items.push_back({item.warehouse_item_id, item.kind});
    core::TextMap<std::string> metadata_products;
    TELVO_TRY_VOID(g.read_metadata(items, metadata_products));

    if (sources.load_proofs && !sources.load_proofs()) return unexpected(kQueryRowsStoreFailed);
    // Presence before attribution, of every copy, once per query.
    {
      PresenceContext presence_context(sources.warehouse_root, PresencePass::one_moment);
      g.presence = presence_by_position(presence_context, r.copies);
    }

    auto proofs = sources.checks->lock_or_fatal();
    const AttributionInputs inputs{.products_in_scope = &g.product_scope,
                                   .items = items,
                                   .copies = r.copies,
                                   .item_of_copy = r.item_of_copy,
                                   .downloadable_products = r.downloadable_products,
                                   .proofs = &*proofs,
                                   .fixed_products = &metadata_products,
                                   .with_product_digests = false};
    attribution = attribute_copies_to_products(inputs, g.presence);
  }
  g.product_scope = ProductScope{};
  g.place_copies(attribution);
  // Of the attribution, finding the local rows reads only which originals came by download (a
  // matched product's downloaded digests are theirs among its copies): the rest goes first, and
  // the match index takes its place.
  g.downloaded_original = std::move(attribution.downloaded_original);
  attribution = Attribution{};
  g.release_attribution_inputs();

  if (!sources.list_download_batches) return unexpected(kQueryRowsStoreFailed);
  auto batches = sources.list_download_batches();
  if (!batches) return unexpected(kQueryRowsStoreFailed);
  g.batches = std::move(*batches);
  g.index_operations();

  // Which rows exist: products in listing order, then entries.
  for (std::size_t i = 0; i < r.products.size(); ++i) {
    if (g.has_row(i)) g.rows.push_back({Gathered::Kind::product, i});
  }
  g.find_local_rows(build_product_match_index(r.products));
  g.release_matching_inputs();
  return LibraryRowPlan(std::move(out));
}

LibraryRowPlan::LibraryRowPlan(std::unique_ptr<Gathered> gathered) : gathered_(std::move(gathered)) {}
LibraryRowPlan::LibraryRowPlan(LibraryRowPlan&&) noexcept = default;
LibraryRowPlan::~LibraryRowPlan() = default;

LibraryKeyRows LibraryRowPlan::key_rows() {
  LibraryKeyRows rows;
  rows.reserve(gathered_->rows.size());
  for (std::size_t n = 0; n < gathered_->rows.size(); ++n) {
    const auto origin = gathered_->rows[n];
    rows.push_back(origin.kind == Gathered::Kind::product ? gathered_->product_key(origin.index)
                                                          : gathered_->local_key(origin.index));
    rows.back().row_number = static_cast<std::uint32_t>(n);
  }
  return rows;
}

Result<std::vector<json::Value>, std::string> LibraryRowPlan::full_rows(std::span<const std::size_t> row_numbers) {
  Gathered& g = *gathered_;
  TELVO_TRY_VOID(g.read_summaries(row_numbers));
  std::vector<json::Value> out;
  out.reserve(row_numbers.size());
  for (const std::size_t n : row_numbers) {
    const auto origin = g.rows.at(n);
    if (origin.kind == Gathered::Kind::product) {
      out.push_back(g.product_row(origin.index));
    } else {
      TELVO_TRY(json::Value row, g.local_row(origin.index));
      out.push_back(std::move(row));
    }
  }
  return out;
}

std::size_t LibraryRowPlan::row_count() const { return gathered_->rows.size(); }

const LinkingProducts& LibraryRowPlan::linking_products() const { return gathered_->linking_products; }

std::vector<const std::string_view*> LibraryRowPlan::first_seen() const {
  const Gathered& g = *gathered_;
  std::vector<const std::string_view*> texts(g.rows.size());
  for (std::size_t n = 0; n < g.rows.size(); ++n) {
    if (g.rows[n].kind != Gathered::Kind::product) continue;
    texts[n] = text_or_none(g.read.products[g.rows[n].index].first_seen_at);
  }
  return texts;
}

Result<LibraryRows, std::string> build_library_rows(const LibraryQuerySources& sources, bool with_dates,
                                                    const std::optional<std::string>& description_links_to) {
  TELVO_TRY(LibraryRowPlan plan,
            LibraryRowPlan::gather(sources, with_dates, description_links_to, KeyRowStorage::summary));
  std::vector<std::size_t> every(plan.row_count());
  for (std::size_t n = 0; n < every.size(); ++n) every[n] = n;
  TELVO_TRY(std::vector<json::Value> rows, plan.full_rows(every));
  LibraryRows out;
  out.rows.reserve(rows.size());
  for (json::Value& row : rows) out.rows.push_back(std::move(row));
  out.linking_products = plan.linking_products();
  if (with_dates) {
    out.first_seen.reserve(plan.row_count());
    for (const std::string_view* text : plan.first_seen()) {
      out.first_seen.push_back(text == nullptr ? std::nullopt : std::optional<std::string>(*text));
    }
  }
  return out;
}

}  // namespace telvo::acquisition

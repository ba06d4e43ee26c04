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

Result<void, std::string> read_or_store_failed(const bdl_store::BdlResult<void>& result) {
  if (!result) return unexpected(kQueryRowsStoreFailed);
  return {};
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
  for (const LibraryCopyRow* row : copies) list.emplace_back(row->copy.copy_id());
  return json::Value(std::move(list));
}

}  // namespace

const std::string* earliest_timestamp_text(std::span<const std::string* const> texts) {
  const std::string* earliest = nullptr;
  for (const std::string* text : texts) {
    if (text != nullptr && (earliest == nullptr || *text < *earliest)) earliest = text;
  }
  return earliest;
}

std::uint64_t sum_present_copy_sizes(std::span<const LibraryCopyRow* const> copies,
                                     std::span<const CopyPresence> states) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (states[i] == CopyPresence::present) sum += copies[i]->size_bytes;
  }
  return sum;
}

// What a query reads from the library database alone, never changed once made.
struct LibraryRowPlan::Reading {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // What the product-keyed tables hold for a product, read straight into its slot.
  struct ProductFacts {
    std::optional<std::string> category;
    std::uint32_t variant_count = 0;
    bdl_store::ProductFirstSeenTimes first_seen;
    std::vector<std::string> sources;  // its library memberships
    bool removed = false;
  };

  std::vector<bdl_store::CatalogProductSummary> products;
  // Product id -> slot in `facts`; a product's slot is `slot_of[its position]` (ids repeat at most
  // by mistake, and then share one slot as they shared one map entry).
  ProductScope product_slots;
  std::vector<std::size_t> slot_of;
  std::vector<ProductFacts> facts;
  std::vector<bdl_store::WarehouseEntryCard> cards;  // without artifacts: a query makes those of its rows
  std::vector<AttributionItem> items;                // by card position; views into the cards
  std::vector<std::optional<bdl_store::LibraryEntryMetadata>> metadata;  // by card position
  core::TextMap<std::string> metadata_products;  // entry id -> the product its metadata names
  std::vector<bool> imported_cards;      // by card position: an entry of imported material
  std::vector<bool> cards_with_copies;   // by card position
  std::vector<LibraryCopyRow> copies;
  std::vector<std::size_t> card_of_copy;  // by copy position (kNone: no card)
  std::unordered_map<std::int64_t, std::string> downloadables;  // of the copies: downloadable -> product
  ProductMatchIndex match_index;  // stored artifact counts; a full row writes the replaced one

  std::size_t slot_of_id(std::string_view product_id) const {
    const auto found = product_slots.find(product_id);
    return found == product_slots.end() ? kNone : found->second;
  }

  static Result<std::unique_ptr<const Reading>, std::string> read(bdl_store::BdlStore& library,
                                                                  bdl_store::ArtifactMode default_mode);
  Result<void, std::string> read_product_facts(bdl_store::BdlStore& library,
                                               std::vector<bdl_store::ProductListingFacts> listed);
};

struct LibraryRowPlan::Gathered {
  enum class Kind : std::uint8_t { product, local };
  struct RowOrigin {
    Kind kind;
    std::size_t index;  // into products or cards
  };
  static constexpr std::size_t kNone = Reading::kNone;
  using ProductFacts = Reading::ProductFacts;
  // A copy's own states and rows, read in place: a row's copies are never copied together.
  struct OwnCopies {
    std::vector<const LibraryCopyRow*> rows;
    std::vector<CopyPresence> states;
  };

  std::unique_ptr<const Reading> reading;
  const Reading& read;  // *reading
  bool with_dates = false;
  bool storage_in_keys = false;
  std::unordered_set<std::string> linking_products;
  // Copies attributed to no product, by card position (listing order kept) -> copy positions.
  PositionRuns entry_copies;
  PositionRuns product_copies;  // by slot: its attributed copies (none: no copies)
  std::vector<CopyPresence> presence;  // by copy position, checked once per query
  std::vector<json::Value> batches;
  std::vector<const json::Value*> operations;  // by slot: into `batches` (null: none)
  std::vector<RowOrigin> rows;
  std::vector<std::optional<MappingEvidence>> local_evidence;  // by card position
  // By card position: the artifacts of its own copies, made for the cards with a row alone.
  std::vector<std::vector<bdl_store::WarehouseArtifactRef>> card_artifacts;
  // The earliest creation time of each product row's copies, for the key rows that point at it
  // (the copies hold theirs packed); a deque, so that the texts stay put as it grows.
  std::deque<std::string> earliest_created_texts;

  explicit Gathered(std::unique_ptr<const Reading> fresh) : reading(std::move(fresh)), read(*reading) {}

  std::size_t matched_slot(std::string_view product_id) const {
    const std::size_t slot = read.slot_of_id(product_id);
    if (slot == kNone) core::fatal("no entry found for key");  // every match is a catalog product
    return slot;
  }
  OwnCopies own_copies(std::span<const std::size_t> positions) const {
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
    return read.card_of_copy[copy] != kNone && read.imported_cards[read.card_of_copy[copy]];
  }
  // A product gets a row when it is not removed and has copies or library memberships.
  bool has_row(std::size_t slot) const {
    return !read.facts[slot].removed && (!product_copies.of(slot).empty() || !read.facts[slot].sources.empty());
  }
  json::Value product_row(std::size_t index);
  json::Value local_row(std::size_t index);
  LibraryKeyRow product_key(std::size_t index);
  LibraryKeyRow local_key(std::size_t index);
  // The key row's storage counts: every one when presence is read for every copy, else the
  // number of copies alone; the size of the present copies with the dates.
  void key_storage(LibraryKeyRow& row, std::span<const std::size_t> positions);
  const std::string* earliest_created(std::span<const std::size_t> positions);

  // Gathering steps.
  void index_operations();
  void place_copies(const Attribution& attribution);
};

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

void LibraryRowPlan::Gathered::key_storage(LibraryKeyRow& row, std::span<const std::size_t> positions) {
  // Without a presence test the key rows are read only for their number of copies.
  if (!storage_in_keys) {
    row.set(RowCount::stored, positions.size());
    return;
  }
  const OwnCopies own = own_copies(positions);
  const StorageCounts counts = storage_counts(own.rows, own.states);
  row.set(RowText::storage_state, counts.state);
  row.set(RowCount::stored, counts.stored);
  row.set(RowCount::present, counts.present);
  row.set(RowCount::missing, counts.missing);
  if (counts.unexpanded > 0) row.set(RowCount::unexpanded, counts.unexpanded);
  if (with_dates) row.set(RowCount::size_bytes, sum_present_copy_sizes(own.rows, own.states));
}

const std::string* LibraryRowPlan::Gathered::earliest_created(std::span<const std::size_t> positions) {
  if (positions.empty()) return nullptr;
  std::string_view earliest = read.copies[positions.front()].copy.created_at();
  for (std::size_t i : positions) earliest = std::min(earliest, read.copies[i].copy.created_at());
  return &earliest_created_texts.emplace_back(earliest);
}

LibraryKeyRow LibraryRowPlan::Gathered::product_key(std::size_t index) {
  const bdl_store::CatalogProductSummary& product = read.products[index];
  const std::size_t slot = read.slot_of[index];
  const ProductFacts& facts_row = read.facts[slot];
  const std::span<const std::size_t> positions = product_copies.of(slot);
  LibraryKeyRow row;
  row.product = true;
  key_product_summary(row, product, false);
  row.sources = &facts_row.sources;
  row.set(RowText::source_category, text_or_none(facts_row.category));
  key_storage(row, positions);
  if (const json::Value* operation = operations[slot]) {
    row.set(RowText::operation_state, text_member(*operation, "state"));
    row.set(RowText::operation_recovery, text_member(*operation, "recoveryDisposition"));
  }
  if (!positions.empty()) {
    row.local_entries = std::ranges::any_of(positions, [&](std::size_t i) { return imported_copy(i); });
  }
  if (with_dates) {
    const std::array<const std::string*, 2> candidates{text_or_none(facts_row.first_seen.library_first_seen_at),
                                                       earliest_created(positions)};
    row.set(RowText::added_at, earliest_timestamp_text(candidates));
    row.set(RowText::published_at, text_or_none(facts_row.first_seen.published_at));
  }
  return row;
}

LibraryKeyRow LibraryRowPlan::Gathered::local_key(std::size_t index) {
  const bdl_store::WarehouseEntryCard& card = read.cards[index];
  LibraryKeyRow row;
  row.set(RowText::entry_id, &card.warehouse_item_id);
  row.set(RowText::entry_folder, &card.folder_name);
  row.set(RowText::entry_name, &card.display_name);
  row.set(RowText::entry_kind, &card.kind);
  for (const auto& artifact : card_artifacts[index]) row.artifact_paths.push_back(&artifact.relative_path);
  key_storage(row, entry_copies.of(index));
  if (read.metadata[index]) row.set(RowText::metadata_name, &read.metadata[index]->display_name);
  const std::optional<MappingEvidence>& evidence = local_evidence[index];
  if (evidence) {
    const auto matched = read.match_index.by_id.find(evidence->product_id);
    if (matched != read.match_index.by_id.end()) {
      key_product_summary(row, *matched->second, true);
      const ProductFacts& matched_facts = read.facts[matched_slot(evidence->product_id)];
      row.match_sources = &matched_facts.sources;
      if (evidence->basis != "name") row.set(RowText::source_category, text_or_none(matched_facts.category));
    }
  }
  if (with_dates) row.set(RowText::added_at, &card.created_at);
  return row;
}

json::Value LibraryRowPlan::Gathered::product_row(std::size_t index) {
  const bdl_store::CatalogProductSummary& product = read.products[index];
  const std::size_t slot = read.slot_of[index];
  const ProductFacts& facts_row = read.facts[slot];
  const std::span<const std::size_t> positions = product_copies.of(slot);
  const OwnCopies own = own_copies(positions);
  json::Value storage = storage_summary(own.rows, own.states);
  json::Object row;
  row.set("kind", "product");
  bdl_store::CatalogProductSummary shown = product;
  const json::Value* present = storage.get("presentCopies");
  shown.imported_artifacts =
      present != nullptr && present->is_unsigned() ? static_cast<std::uint32_t>(present->as_unsigned()) : 0;
  row.set("product", core::cant_fail(json::to_value(shown), kCardsWrite));
  row.set("variantCount", facts_row.variant_count);
  row.set("sources", text_list(facts_row.sources));
  row.set("sourceCategory", optional_text_value(facts_row.category));
  row.set("storage", std::move(storage));
  row.set("copyIds", copy_id_list(own.rows));
  row.set("operation", operations[slot] == nullptr ? json::Value(nullptr) : *operations[slot]);
  std::set<std::size_t> entry_positions;
  for (std::size_t i : positions) {
    if (imported_copy(i)) entry_positions.insert(read.card_of_copy[i]);
  }
  if (!entry_positions.empty()) {
    json::Array local_entries;
    for (std::size_t position : entry_positions) {
      json::Object entry;
      entry.set("entryId", read.cards[position].warehouse_item_id);
      entry.set("displayName", read.cards[position].display_name);
      local_entries.emplace_back(std::move(entry));
    }
    row.set("localEntries", json::Value(std::move(local_entries)));
  }
  if (with_dates) {
    const std::array<const std::string*, 2> candidates{text_or_none(facts_row.first_seen.library_first_seen_at),
                                                       earliest_created(positions)};
    const std::string* added = earliest_timestamp_text(candidates);
    row.set("addedAt", added == nullptr ? json::Value(nullptr) : json::Value(*added));
    row.set("publishedAt", optional_text_value(facts_row.first_seen.published_at));
    row.set("sizeBytes", sum_present_copy_sizes(own.rows, own.states));
  }
  return json::Value(std::move(row));
}

json::Value LibraryRowPlan::Gathered::local_row(std::size_t index) {
  bdl_store::WarehouseEntryCard card = read.cards[index];
  card.artifacts = card_artifacts[index];
  const OwnCopies own = own_copies(entry_copies.of(index));
  const std::optional<MappingEvidence>& evidence = local_evidence[index];
  json::Object row;
  row.set("kind", "local");
  row.set("entry", core::cant_fail(json::to_value(card), kCardsWrite));
  row.set("storage", storage_summary(own.rows, own.states));
  row.set("copyIds", copy_id_list(own.rows));
  row.set("sourceCategory", nullptr);
  if (read.metadata[index]) row.set("metadata", core::cant_fail(json::to_value(*read.metadata[index]), kCardsWrite));
  if (evidence) {
    const auto matched = read.match_index.by_id.find(evidence->product_id);
    if (matched != read.match_index.by_id.end()) {
      const std::size_t slot = matched_slot(evidence->product_id);
      const ProductFacts& matched_facts = read.facts[slot];
      // The matched product shows the artifact count of its own row, when it has one.
      bdl_store::CatalogProductSummary product = *matched->second;
      if (has_row(slot)) {
        const std::span<const std::size_t> held = product_copies.of(slot);
        product.imported_artifacts = static_cast<std::uint32_t>(
            std::ranges::count_if(held, [&](std::size_t i) { return presence[i] == CopyPresence::present; }));
      }
      row.set("sourceMatch", source_match_json(core::cant_fail(json::to_value(product), kCardsWrite),
                                               matched_facts.sources, evidence->basis, evidence->verification));
      if (evidence->basis != "name") {
        row.set("sourceCategory", optional_text_value(matched_facts.category));
        row.set("variantCount", matched_facts.variant_count);
      }
    }
  }
  if (with_dates) {
    row.set("addedAt", card.created_at);
    row.set("publishedAt", nullptr);
    row.set("sizeBytes", sum_present_copy_sizes(own.rows, own.states));
  }
  return json::Value(std::move(row));
}

// `listed`: the listing facts by catalog position, read with the catalog.
Result<void, std::string> LibraryRowPlan::Reading::read_product_facts(bdl_store::BdlStore& library,
                                                                       std::vector<bdl_store::ProductListingFacts> listed) {
  product_slots = ProductScope(products.size());
  slot_of.resize(products.size());
  std::vector<std::size_t> first_position;  // by slot
  first_position.reserve(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) {
    const auto [slot, fresh] = product_slots.try_emplace(products[i].product_id, product_slots.size());
    slot_of[i] = slot->second;
    if (fresh) first_position.push_back(i);
  }
  facts.resize(product_slots.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    ProductFacts& f = facts[slot_of[i]];
    f.category = std::move(listed[i].source_category);
    f.variant_count = listed[i].subproduct_count;
    f.first_seen.published_at = std::move(listed[i].published_at);
  }
  // The tables list products mostly in the catalog's order: the few products after the last one
  // found (a product without rows is passed over), or that one again, are asked before the map.
  constexpr std::size_t kLookAhead = 4;
  std::size_t next = 0;
  auto slot_in_order = [&](std::string_view id) {
    for (std::size_t i = next; i < std::min(products.size(), next + kLookAhead); ++i) {
      if (products[i].product_id == id) {
        next = i + 1;
        return slot_of[i];
      }
    }
    if (next > 0 && products[next - 1].product_id == id) return slot_of[next - 1];
    const std::size_t slot = slot_of_id(id);
    if (slot != kNone) next = first_position[slot] + 1;
    return slot;
  };
  // Rows of products outside the catalog listing are passed over: no row reads them.
  auto into = [&](std::string_view id, auto&& write) {
    if (const std::size_t slot = slot_in_order(id); slot != kNone) write(facts[slot]);
  };
  TELVO_TRY_VOID(read_or_store_failed(bdl_store::read_product_library_memberships(
      library, [&](std::string_view id, bdl_store::ProductMembership&& membership) {
        into(id, [&](ProductFacts& f) {
          bdl_store::keep_earliest_first_seen(f.first_seen.library_first_seen_at, std::move(membership.first_seen_at));
          f.sources.push_back(std::move(membership.library_type));
        });
      })));
  return {};
}

// The operation of each product: running batches first, then the others, listing order within
// each; the first batch under a product id stays.
void LibraryRowPlan::Gathered::index_operations() {
  operations.assign(read.facts.size(), nullptr);
  auto add = [&](const json::Value& batch) {
    const json::Value* id = batch.get("productId");
    const std::size_t slot =
        read.slot_of_id(id != nullptr && id->is_string() ? std::string_view(id->as_string()) : "");
    if (slot != kNone && operations[slot] == nullptr) operations[slot] = &batch;
  };
  auto running = [](const json::Value& batch) {
    const json::Value* state = batch.get("state");
    return state != nullptr && state->is_string() && state->as_string() == "running";
  };
  for (const auto& batch : batches) {
    if (running(batch)) add(batch);
  }
  for (const auto& batch : batches) {
    if (!running(batch)) add(batch);
  }
}

// Each copy goes to the products it is attributed to, or else to its entry.
void LibraryRowPlan::Gathered::place_copies(const Attribution& attribution) {
  // The scope is the slots: every attributed product has one.
  product_copies = PositionRuns::group(read.facts.size(), read.copies.size(), [&](std::size_t i, auto&& add) {
    for (const std::uint32_t product : attribution.products_of_copy(i)) add(attribution.product_slots[product]);
  });
  // The items are the cards, in order.
  entry_copies = PositionRuns::group(read.cards.size(), read.copies.size(), [&](std::size_t i, auto&& add) {
    if (attribution.products_of_copy(i).empty() && read.card_of_copy[i] != kNone) add(read.card_of_copy[i]);
  });
}

Result<std::unique_ptr<const LibraryRowPlan::Reading>, std::string> LibraryRowPlan::Reading::read(
    bdl_store::BdlStore& library, bdl_store::ArtifactMode default_mode) {
  auto out = std::make_unique<Reading>();
  Reading& r = *out;
  std::vector<bdl_store::ProductListingFacts> listing_facts;  // by catalog position
  TELVO_TRY(r.products, read_or_store_failed(bdl_store::list_all_catalog_products(
                            library, [&](std::size_t position, bdl_store::ProductListingFacts&& facts) {
                              if (listing_facts.size() <= position) listing_facts.resize(position + 1);
                              listing_facts[position] = std::move(facts);
                            })));
  TELVO_TRY_VOID(r.read_product_facts(library, std::move(listing_facts)));
  TELVO_TRY(const auto removed_entries, read_or_store_failed(bdl_store::list_removed_local_entry_ids(library)));
  // Cards and copies from one reading of the copies.
  TELVO_TRY(auto listed, read_or_store_failed(bdl_store::list_warehouse_entries_and_copies(library, default_mode)));
  r.cards = std::move(listed.cards);
  r.copies = std::move(listed.copies);
  // Most libraries have removed no entry: then no card's or copy's id is looked up.
  if (!removed_entries.empty()) {
    std::erase_if(r.cards, [&](const auto& card) { return removed_entries.contains(card.warehouse_item_id); });
    std::erase_if(r.copies, [&](const auto& row) { return removed_entries.contains(row.copy.warehouse_item_id()); });
  }
  r.items.reserve(r.cards.size());
  for (const auto& card : r.cards) r.items.push_back({card.warehouse_item_id, card.kind});
  const ItemPositions card_positions = item_positions(r.items);
  TELVO_TRY(auto listed_metadata, read_or_store_failed(bdl_store::list_library_entry_metadata(library)));
  r.metadata.resize(r.cards.size());
  for (auto& entry : listed_metadata) {
    const auto card = card_positions.find(entry.entry_id);
    if (card == card_positions.end()) continue;
    if (entry.product_id) r.metadata_products.emplace(entry.entry_id, *entry.product_id);
    if (!r.metadata[card->second]) r.metadata[card->second] = std::move(entry);  // the first of an entry stays
  }
  r.card_of_copy = items_of_copies(card_positions, r.copies);
  r.cards_with_copies.resize(r.cards.size());
  for (const std::size_t card : r.card_of_copy) {
    if (card != kNone) r.cards_with_copies[card] = true;
  }
  r.imported_cards.resize(r.cards.size());
  for (std::size_t i = 0; i < r.cards.size(); ++i) r.imported_cards[i] = r.cards[i].kind == "imported_material";

  TELVO_TRY(const auto all_downloadables, read_or_store_failed(bdl_store::list_downloadable_products(library)));
  for (const auto& row : r.copies) {
    if (!row.managed_downloadable_id) continue;
    const auto found = all_downloadables.find(*row.managed_downloadable_id);
    if (found != all_downloadables.end()) r.downloadables.emplace(found->first, found->second);
  }
  TELVO_TRY(const auto removed_products, read_or_store_failed(bdl_store::list_removed_product_card_ids(library)));
  for (const auto& id : removed_products) {
    if (const std::size_t slot = r.slot_of_id(id); slot != kNone) r.facts[slot].removed = true;
  }
  r.match_index = build_product_match_index(r.products);
  return std::unique_ptr<const Reading>(std::move(out));
}

Result<LibraryRowPlan, std::string> LibraryRowPlan::gather(const LibraryQuerySources& sources, bool with_dates,
                                                           const std::optional<std::string>& description_links_to,
                                                           KeyRowStorage key_storage) {
  TELVO_CHECK(sources.library != nullptr && sources.checks != nullptr, "library query without its stores");
  bdl_store::BdlStore& library = *sources.library;
  TELVO_TRY(std::unique_ptr<const Reading> reading, Reading::read(library, sources.default_mode));
  auto out = std::make_unique<Gathered>(std::move(reading));
  Gathered& g = *out;
  const Reading& r = g.read;
  g.with_dates = with_dates;
  g.storage_in_keys = key_storage == KeyRowStorage::summary;
  if (description_links_to) {
    TELVO_TRY(const auto linking,
              read_or_store_failed(apply_description_links_to_products(library, *description_links_to)));
    g.linking_products.insert(linking.begin(), linking.end());
  }

  if (sources.load_proofs && !sources.load_proofs()) return unexpected(kQueryRowsStoreFailed);
  // Presence before attribution, of every copy, once per query.
  {
    PresenceContext presence_context(sources.warehouse_root);
    g.presence = presence_by_position(presence_context, r.copies);
  }

  // Read only while the rows are found: it goes before the rows are built.
  Attribution attribution;
  {
    auto proofs = sources.checks->lock_or_fatal();
    // The catalog products are the scope, by their slots.
    const AttributionInputs inputs{.products_in_scope = &r.product_slots,
                                   .items = r.items,
                                   .copies = r.copies,
                                   .item_of_copy = r.card_of_copy,
                                   .downloadable_products = &r.downloadables,
                                   .proofs = &*proofs,
                                   .fixed_products = &r.metadata_products};
    attribution = attribute_copies_to_products(inputs, g.presence);
  }
  g.place_copies(attribution);

  if (!sources.list_download_batches) return unexpected(kQueryRowsStoreFailed);
  auto batches = sources.list_download_batches();
  if (!batches) return unexpected(kQueryRowsStoreFailed);
  g.batches = std::move(*batches);
  g.index_operations();

  // Which rows exist: products in listing order, then entries.
  for (std::size_t i = 0; i < r.products.size(); ++i) {
    if (g.has_row(r.slot_of[i])) g.rows.push_back({Gathered::Kind::product, i});
  }
  g.local_evidence.resize(r.cards.size());
  g.card_artifacts.resize(r.cards.size());
  // An entry whose copies all went to products gets no row; one without copies keeps its row.
  for (std::size_t i = 0; i < r.cards.size(); ++i) {
    const std::span<const std::size_t> positions = g.entry_copies.of(i);
    if (positions.empty() && r.cards_with_copies[i]) continue;
    const Gathered::OwnCopies own = g.own_copies(positions);
    // A card shows only the artifacts of its own copies.
    g.card_artifacts[i] = bdl_store::card_artifacts(own.rows);
    const std::optional<std::string> metadata_product = r.metadata[i] ? r.metadata[i]->product_id : std::nullopt;
    g.local_evidence[i] = match_booth_product(r.cards[i].display_name, own.rows, r.match_index,
                                              attribution.product_digests, metadata_product);
    g.rows.push_back({Gathered::Kind::local, i});
  }
  return LibraryRowPlan(std::move(out));
}

LibraryRowPlan::LibraryRowPlan(std::unique_ptr<Gathered> gathered) : gathered_(std::move(gathered)) {}
LibraryRowPlan::LibraryRowPlan(LibraryRowPlan&&) noexcept = default;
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

std::vector<const std::string*> LibraryRowPlan::first_seen() const {
  const Gathered& g = *gathered_;
  std::vector<const std::string*> texts(g.rows.size());
  for (std::size_t n = 0; n < g.rows.size(); ++n) {
    if (g.rows[n].kind != Gathered::Kind::product) continue;
    texts[n] = text_or_none(g.read.facts[g.read.slot_of[g.rows[n].index]].first_seen.library_first_seen_at);
  }
  return texts;
}

Result<LibraryRows, std::string> build_library_rows(const LibraryQuerySources& sources, bool with_dates,
                                                    const std::optional<std::string>& description_links_to) {
  TELVO_TRY(LibraryRowPlan plan,
            LibraryRowPlan::gather(sources, with_dates, description_links_to, KeyRowStorage::summary));
  LibraryRows out;
  out.rows.reserve(plan.row_count());
  for (std::size_t n = 0; n < plan.row_count(); ++n) out.rows.push_back(plan.full_row(n));
  out.linking_products = plan.linking_products();
  if (with_dates) {
    out.first_seen.reserve(plan.row_count());
    for (const std::string* text : plan.first_seen()) {
      out.first_seen.push_back(text == nullptr ? std::nullopt : std::optional<std::string>(*text));
    }
  }
  return out;
}

}  // namespace telvo::acquisition

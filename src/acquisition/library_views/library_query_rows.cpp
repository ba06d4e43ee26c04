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

const std::string kStoreFailed = "store_failed";
// Cards, products and metadata hold no path and no epoch time, the only members that can fail to
// write.
constexpr std::string_view kCardsWrite = "library cards always write";

template <typename T>
Result<T, std::string> read_or_store_failed(bdl_store::BdlResult<T> result) {
  if (!result) return unexpected(kStoreFailed);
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

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value text_list(std::span<const std::string> texts) {
  json::Array list;
  list.reserve(texts.size());
  for (const auto& text : texts) list.emplace_back(text);
  return json::Value(std::move(list));
}

json::Value copy_id_list(std::span<const LibraryCopyRow> copies) {
  json::Array list;
  list.reserve(copies.size());
  for (const auto& row : copies) list.emplace_back(row.copy.copy_id);
  return json::Value(std::move(list));
}

bool artifact_held_by(const bdl_store::WarehouseArtifactRef& artifact, std::span<const LibraryCopyRow> copies) {
  return std::ranges::any_of(copies, [&](const LibraryCopyRow& row) {
    return row.copy.relative_path == artifact.relative_path &&
           row.copy.artifact_sha256 == artifact.artifact_sha256 && row.copy.role == artifact.role;
  });
}

json::Value category_of(const std::unordered_map<std::string, std::optional<std::string>>& categories,
                        const std::string& product_id) {
  const auto found = categories.find(product_id);
  return found == categories.end() ? json::Value(nullptr) : optional_text(found->second);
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

std::optional<std::string> earliest_timestamp_text(std::span<const std::optional<std::string>> texts) {
  std::optional<std::string> earliest;
  for (const auto& text : texts) {
    if (text && (!earliest || *text < *earliest)) earliest = *text;
  }
  return earliest;
}

std::uint64_t sum_present_copy_sizes(std::span<const LibraryCopyRow> copies,
                                     const std::unordered_map<std::string, CopyPresence>& presence) {
  std::uint64_t sum = 0;
  for (const auto& row : copies) {
    const auto found = presence.find(row.copy.copy_id);
    if (found != presence.end() && found->second == CopyPresence::present) sum += row.size_bytes;
  }
  return sum;
}

Result<LibraryRows, std::string> build_library_rows(const LibraryQuerySources& sources, bool with_dates,
                                                    const std::optional<std::string>& description_links_to) {
  TELVO_CHECK(sources.library != nullptr && sources.checks != nullptr, "library query without its stores");
  bdl_store::BdlStore& library = *sources.library;
  LibraryRows out;

  // Gathering.
  TELVO_TRY(auto products, read_or_store_failed(bdl_store::list_all_catalog_products(library)));
  TELVO_TRY(const auto categories, read_or_store_failed(bdl_store::list_product_source_categories(library)));
  TELVO_TRY(const auto variant_counts, read_or_store_failed(bdl_store::list_product_subproduct_counts(library)));
  std::unordered_map<std::string, bdl_store::ProductFirstSeenTimes> first_seen;
  if (with_dates) {
    TELVO_TRY(first_seen, read_or_store_failed(bdl_store::list_product_first_seen_times(library)));
  }
  if (description_links_to) {
    TELVO_TRY(const auto links, read_or_store_failed(bdl_store::list_product_description_links(library)));
    for (const auto& [product_id, targets] : links) {
      if (std::ranges::find(targets, *description_links_to) != targets.end()) {
        out.linking_products.insert(product_id);
      }
    }
  }
  TELVO_TRY(const auto removed_entries, read_or_store_failed(bdl_store::list_removed_local_entry_ids(library)));
  TELVO_TRY(auto listed_cards,
            read_or_store_failed(bdl_store::list_warehouse_entries(library, sources.default_mode)));
  std::vector<bdl_store::WarehouseEntryCard> cards;
  for (auto& card : listed_cards) {
    if (!removed_entries.contains(card.warehouse_item_id)) cards.push_back(std::move(card));
  }
  TELVO_TRY(auto listed_copies, read_or_store_failed(bdl_store::list_library_copies(library)));
  std::vector<LibraryCopyRow> copies;
  for (auto& row : listed_copies) {
    if (!removed_entries.contains(row.copy.warehouse_item_id)) copies.push_back(std::move(row));
  }
  std::unordered_set<std::string_view> card_ids;
  for (const auto& card : cards) card_ids.insert(card.warehouse_item_id);
  TELVO_TRY(auto listed_metadata, read_or_store_failed(bdl_store::list_library_entry_metadata(library)));
  std::unordered_map<std::string, bdl_store::LibraryEntryMetadata> metadata;
  std::unordered_map<std::string, std::string> metadata_products;
  for (auto& entry : listed_metadata) {
    if (!card_ids.contains(entry.entry_id)) continue;
    if (entry.product_id) metadata_products.emplace(entry.entry_id, *entry.product_id);
    std::string id = entry.entry_id;
    metadata.emplace(std::move(id), std::move(entry));
  }

  CopyPresenceMap presence;
  {
    PresenceContext context(sources.warehouse_root);
    presence_by_copy_id(context, copies, presence);
  }

  TELVO_TRY(const auto all_downloadables, read_or_store_failed(bdl_store::list_downloadable_products(library)));
  std::unordered_map<std::int64_t, std::string> downloadables;
  for (const auto& row : copies) {
    if (!row.managed_downloadable_id) continue;
    const auto found = all_downloadables.find(*row.managed_downloadable_id);
    if (found != all_downloadables.end()) downloadables.emplace(found->first, found->second);
  }

  std::unordered_set<std::string> scope;
  for (const auto& product : products) scope.insert(product.product_id);
  std::vector<AttributionItem> items;
  items.reserve(cards.size());
  for (const auto& card : cards) items.push_back({card.warehouse_item_id, card.kind});
  Attribution attribution;
  {
    auto proofs = sources.checks->lock_or_fatal();
    const AttributionInputs inputs{.products_in_scope = &scope,
                                   .items = items,
                                   .copies = copies,
                                   .downloadable_products = &downloadables,
                                   .proofs = &*proofs,
                                   .fixed_products = &metadata_products};
    attribution = attribute_copies_to_products(inputs, presence);
  }

  TELVO_TRY(auto memberships, read_or_store_failed(bdl_store::list_product_library_memberships(library)));
  for (const auto& product : products) memberships.try_emplace(product.product_id);

  if (!sources.list_download_batches) return unexpected(kStoreFailed);
  auto batches = sources.list_download_batches();
  if (!batches) return unexpected(kStoreFailed);
  const auto operations = index_operations(*batches);

  std::unordered_map<std::string, std::vector<LibraryCopyRow>> product_copies;
  std::unordered_map<std::string, std::vector<LibraryCopyRow>> entry_copies;
  for (const auto& row : copies) {
    entry_copies[row.copy.warehouse_item_id].push_back(row);
    const auto attributed = attribution.products_of_copy.find(row.copy.copy_id);
    if (attributed == attribution.products_of_copy.end()) continue;
    for (const auto& product_id : attributed->second) product_copies[product_id].push_back(row);
  }
  std::unordered_map<std::string, std::size_t> imported_entries;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (cards[i].kind == "imported_material") imported_entries.emplace(cards[i].warehouse_item_id, i);
  }
  TELVO_TRY(const auto removed_products, read_or_store_failed(bdl_store::list_removed_product_card_ids(library)));

  // Product rows.
  const std::vector<LibraryCopyRow> no_copies;
  for (auto& product : products) {
    if (removed_products.contains(product.product_id)) continue;
    const auto held = product_copies.find(product.product_id);
    const std::vector<LibraryCopyRow>& own = held == product_copies.end() ? no_copies : held->second;
    const std::vector<std::string>& sources_list = sources_of(memberships, product.product_id);
    if (own.empty() && sources_list.empty()) continue;
    json::Value storage = storage_summary(own, presence);
    const json::Value* present = storage.get("presentCopies");
    product.imported_artifacts = present != nullptr && present->is_unsigned()
                                     ? static_cast<std::uint32_t>(present->as_unsigned())
                                     : 0;

    json::Object row;
    row.set("kind", "product");
    row.set("product", core::cant_fail(json::to_value(product), kCardsWrite));
    row.set("variantCount", variant_count_of(variant_counts, product.product_id));
    row.set("sources", text_list(sources_list));
    row.set("sourceCategory", category_of(categories, product.product_id));
    row.set("storage", std::move(storage));
    row.set("copyIds", copy_id_list(own));
    const auto operation = operations.find(product.product_id);
    row.set("operation", operation == operations.end() ? json::Value(nullptr) : operation->second);
    std::set<std::size_t> positions;
    for (const auto& copy : own) {
      const auto entry = imported_entries.find(copy.copy.warehouse_item_id);
      if (entry != imported_entries.end()) positions.insert(entry->second);
    }
    if (!positions.empty()) {
      json::Array local_entries;
      for (std::size_t position : positions) {
        json::Object entry;
        entry.set("entryId", cards[position].warehouse_item_id);
        entry.set("displayName", cards[position].display_name);
        local_entries.emplace_back(std::move(entry));
      }
      row.set("localEntries", json::Value(std::move(local_entries)));
    }
    if (with_dates) {
      const auto seen = first_seen.find(product.product_id);
      const std::optional<std::string> product_seen =
          seen == first_seen.end() ? std::nullopt : seen->second.library_first_seen_at;
      const std::array<std::optional<std::string>, 2> candidates{product_seen, earliest_copy_created_at(own)};
      row.set("addedAt", optional_text(earliest_timestamp_text(candidates)));
      row.set("publishedAt", seen == first_seen.end() ? json::Value(nullptr) : optional_text(seen->second.published_at));
      row.set("sizeBytes", sum_present_copy_sizes(own, presence));
    }
    out.rows.emplace_back(std::move(row));
  }
  if (with_dates) {
    for (const auto& [product_id, times] : first_seen) out.first_seen.emplace(product_id, times.library_first_seen_at);
  }

  // Local rows; the match index sees the products with their replaced artifact counts.
  const ProductMatchIndex match_index = build_product_match_index(products);
  for (auto& card : cards) {
    std::vector<LibraryCopyRow> own;
    if (const auto held = entry_copies.find(card.warehouse_item_id); held != entry_copies.end()) {
      for (const auto& row : held->second) {
        if (!attribution.products_of_copy.contains(row.copy.copy_id)) own.push_back(row);
      }
    }
    if (own.empty() && !card.artifacts.empty()) continue;
    std::erase_if(card.artifacts, [&](const auto& artifact) { return !artifact_held_by(artifact, own); });

    const auto entry_metadata = metadata.find(card.warehouse_item_id);
    const std::optional<std::string> metadata_product =
        entry_metadata == metadata.end() ? std::nullopt : entry_metadata->second.product_id;
    const auto evidence = match_booth_product(card.display_name, own, match_index,
                                              attribution.product_digests, metadata_product);
    json::Object row;
    row.set("kind", "local");
    row.set("entry", core::cant_fail(json::to_value(card), kCardsWrite));
    row.set("storage", storage_summary(own, presence));
    row.set("copyIds", copy_id_list(own));
    row.set("sourceCategory", nullptr);
    if (entry_metadata != metadata.end()) {
      row.set("metadata", core::cant_fail(json::to_value(entry_metadata->second), kCardsWrite));
    }
    if (evidence) {
      const auto matched = match_index.by_id.find(evidence->product_id);
      if (matched != match_index.by_id.end()) {
        const auto& matched_sources = sources_of(memberships, evidence->product_id);
        row.set("sourceMatch",
                source_match_json(core::cant_fail(json::to_value(matched->second), kCardsWrite),
                                  matched_sources, evidence->basis, evidence->verification));
        if (evidence->basis != "name") {
          row.set("sourceCategory", category_of(categories, evidence->product_id));
          row.set("variantCount", variant_count_of(variant_counts, evidence->product_id));
        }
      }
    }
    if (with_dates) {
      row.set("addedAt", card.created_at);
      row.set("publishedAt", nullptr);
      row.set("sizeBytes", sum_present_copy_sizes(own, presence));
    }
    out.rows.emplace_back(std::move(row));
  }
  return out;
}

}  // namespace telvo::acquisition

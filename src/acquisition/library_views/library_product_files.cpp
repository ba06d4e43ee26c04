#include "acquisition/library_views/library_product_files.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "acquisition/library_views/copy_presence.hpp"
#include "acquisition/records/draft_records.hpp"
#include "acquisition/library_views/source_attribution.hpp"
#include "bdl_store/booth_product_key.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/library_cards.hpp"
#include "bdl_store/library_entry_metadata.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/warehouse_operations.hpp"

namespace telvo::acquisition {
namespace {

const std::string kStoreFailed = "store_failed";

json::Value file_copy_json(const bdl_store::ArtifactCopy& copy, CopyPresence presence) {
  json::Object object;
  object.set("copyId", copy.copy_id);
  object.set("entryId", copy.warehouse_item_id);
  object.set("fileName", copy.relative_path);
  object.set("artifactSha256", copy.artifact_sha256);
  object.set("presence", copy_presence_text(presence));
  return json::Value(std::move(object));
}

}  // namespace

bool is_booth_product_id(std::string_view id) { return bdl_store::is_booth_product_key(id); }

Result<json::Value, std::string> handle_library_product_request(
    bdl_store::BdlStore& library, const std::filesystem::path& warehouse_root, json::Value params) {
  auto request = deserialize_library_product_request(std::move(params));
  if (!request || request->schema_version != "0.1" || !is_booth_product_id(request->product_id)) {
    return unexpected(std::string("invalid_params"));
  }
  auto detail = bdl_store::get_catalog_product_detail(library, request->product_id);
  if (!detail) return unexpected(kStoreFailed);
  if (!*detail) return unexpected(std::string("product_not_found"));
  auto copies = bdl_store::list_library_copies(library);
  if (!copies) return unexpected(kStoreFailed);
  auto downloadables = bdl_store::list_product_downloadables(library, request->product_id);
  if (!downloadables) return unexpected(kStoreFailed);

  std::unordered_map<std::string_view, const bdl_store::LibraryCopyRow*> by_id;
  for (const auto& row : *copies) by_id.try_emplace(row.copy.copy_id(), &row);
  json::Array items;
  for (const auto& downloadable : *downloadables) {
    auto managed = bdl_store::find_managed_library_file(library, downloadable.downloadable_id);
    if (!managed) return unexpected(kStoreFailed);
    std::vector<bdl_store::ArtifactCopy> held;
    json::Value managed_copy_id = nullptr;
    if (*managed) {
      managed_copy_id = (*managed)->copy_id;
      for (const auto& row : *copies) {
        if (row.copy.copy_id() == (*managed)->copy_id) held.push_back(row.copy.unpacked());
      }
    } else {
      auto found =
          bdl_store::find_copies_downloaded_from_downloadable(library, downloadable.downloadable_id);
      if (!found) return unexpected(kStoreFailed);
      held = std::move(*found);
    }
    json::Array file_copies;
    for (const auto& copy : held) {
      if (copy.role != bdl_store::CopyRole::Original) continue;
      const auto row = by_id.find(copy.copy_id);
      const CopyPresence presence = row == by_id.end()
                                        ? CopyPresence::unreadable
                                        : check_copy_presence_in_root(warehouse_root, *row->second);
      file_copies.push_back(file_copy_json(copy, presence));
    }
    json::Object item;
    item.set("downloadableId", downloadable.downloadable_id);
    item.set("fileName", downloadable.anchor_text);
    item.set("managedCopyId", std::move(managed_copy_id));
    item.set("copies", json::Value(std::move(file_copies)));
    items.emplace_back(std::move(item));
  }
  json::Object answer;
  answer.set("schemaVersion", "0.1");
  answer.set("productId", request->product_id);
  answer.set("items", json::Value(std::move(items)));
  return json::Value(std::move(answer));
}

Result<std::unordered_set<std::string>, std::string> product_copy_ids(
    bdl_store::BdlStore& library, const std::filesystem::path& warehouse_root,
    LibraryChecks& checks, std::string_view product_id) {
  auto removed = bdl_store::list_removed_local_entry_ids(library);
  if (!removed) return unexpected(kStoreFailed);
  auto cards = bdl_store::list_warehouse_entries(library, bdl_store::ArtifactMode::UseOriginalUnitypackage);
  if (!cards) return unexpected(kStoreFailed);
  std::vector<AttributionItem> items;
  for (const auto& card : *cards) {
    if (!removed->contains(card.warehouse_item_id)) items.push_back({card.warehouse_item_id, card.kind});
  }
  auto listed = bdl_store::list_library_copies(library);
  if (!listed) return unexpected(kStoreFailed);
  std::vector<bdl_store::LibraryCopyRow> copies;
  for (auto& row : *listed) {
    if (!removed->contains(row.copy.warehouse_item_id())) copies.push_back(std::move(row));
  }
  auto products = bdl_store::list_all_catalog_products(library);
  if (!products) return unexpected(kStoreFailed);
  ProductScope scope;
  for (const auto& product : *products) scope.try_emplace(product.product_id, scope.size());
  auto metadata = bdl_store::list_library_entry_metadata(library);
  if (!metadata) return unexpected(kStoreFailed);
  core::TextMap<std::string> fixed;
  for (const auto& entry : *metadata) {
    if (entry.product_id) fixed.emplace(entry.entry_id, *entry.product_id);
  }
  auto all_downloadables = bdl_store::list_downloadable_products(library);
  if (!all_downloadables) return unexpected(kStoreFailed);
  std::vector<bdl_store::DownloadableProduct> downloadables;
  for (const auto& row : copies) {
    const auto& id = row.managed_downloadable_id ? row.managed_downloadable_id
                                                 : row.archive_parent_downloadable_id;
    if (!id) continue;
    const auto found = all_downloadables->find(*id);
    if (found != all_downloadables->end()) downloadables.push_back({*id, found->second});
  }
  const auto by_id = [](const bdl_store::DownloadableProduct& a, const bdl_store::DownloadableProduct& b) {
    return a.downloadable_id < b.downloadable_id;
  };
  std::sort(downloadables.begin(), downloadables.end(), by_id);
  downloadables.erase(std::unique(downloadables.begin(), downloadables.end(),
                                  [](const auto& a, const auto& b) { return a.downloadable_id == b.downloadable_id; }),
                      downloadables.end());
  PresenceContext context(warehouse_root);
  std::vector<CopyPresence> presence = presence_by_position(context, copies);

  const bdl_store::LibraryCopyViews views = bdl_store::copy_views(copies);
  auto proofs = checks.lock_or_fatal();
  const AttributionInputs inputs{.products_in_scope = &scope,
                                 .items = items,
                                 .copies = views.views,
                                 .downloadable_products = downloadables,
                                 .proofs = &*proofs,
                                 .fixed_products = &fixed};
  const Attribution attribution = attribute_copies_to_products(inputs, presence);
  std::unordered_set<std::string> out;
  const auto product = std::ranges::find(attribution.product_ids, product_id);
  if (product == attribution.product_ids.end()) return out;
  const auto position = static_cast<std::uint32_t>(product - attribution.product_ids.begin());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::span<const std::uint32_t> products = attribution.products_of_copy(i);
    if (std::ranges::find(products, position) != products.end()) out.insert(std::string(copies[i].copy.copy_id()));
  }
  return out;
}

}  // namespace telvo::acquisition

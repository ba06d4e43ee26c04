#include "acquisition/library_views/source_attribution.hpp"

#include <algorithm>

#include "acquisition/library_views/source_reconciliation.hpp"
#include "core/json_value.hpp"

namespace telvo::acquisition {
namespace {

constexpr std::string_view kDownloadedMaterial = "downloaded_material";

bool in_scope(const AttributionInputs& in, const std::string& product) {
  return in.products_in_scope != nullptr && in.products_in_scope->contains(product);
}

}  // namespace

Attribution attribute_copies_to_products(const AttributionInputs& in,
                                         std::unordered_map<std::string, CopyPresence>& presence) {
  Attribution out;
  out.products_of_copy.resize(in.copies.size());
  // Each copy's item by position in `items` (none: not listed), looked up once per copy.
  constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);
  std::unordered_map<std::string_view, std::size_t> item_positions;
  item_positions.reserve(in.items.size());
  for (std::size_t i = 0; i < in.items.size(); ++i) item_positions.emplace(in.items[i].id, i);
  std::vector<std::size_t> copy_items(in.copies.size(), kNoItem);
  for (std::size_t i = 0; i < in.copies.size(); ++i) {
    const auto found = item_positions.find(in.copies[i].copy.warehouse_item_id);
    if (found != item_positions.end()) copy_items[i] = found->second;
  }
  auto kind_of = [&](std::size_t copy) -> std::string_view {
    return copy_items[copy] == kNoItem ? std::string_view() : in.items[copy_items[copy]].kind;
  };

  // Pass 1: downloads and downloaded-material items.
  std::unordered_map<std::string_view, std::set<std::string>> digest_index;
  for (std::size_t i = 0; i < in.copies.size(); ++i) {
    const auto& row = in.copies[i];
    std::set<std::string> candidates;
    bool by_download = false;
    const auto& downloadable = row.managed_downloadable_id ? row.managed_downloadable_id
                                                           : row.archive_parent_downloadable_id;
    if (downloadable && in.downloadable_products != nullptr) {
      const auto found = in.downloadable_products->find(*downloadable);
      if (found != in.downloadable_products->end() && in_scope(in, found->second)) {
        candidates.insert(found->second);
        by_download = true;
      }
    }
    if (!by_download && kind_of(i) == kDownloadedMaterial) {
      for (const auto& product : row.product_ids) {
        if (in_scope(in, product)) candidates.insert(product);
      }
    }
    if (candidates.empty()) continue;
    if (by_download && row.copy.role == bdl_store::CopyRole::Original &&
        (row.managed_downloadable_id || row.archive_member_current)) {
      const std::string& product = *candidates.begin();
      out.product_digests[product].insert(row.copy.artifact_sha256);
      digest_index[row.copy.artifact_sha256].insert(product);
    }
    out.products_of_copy[i] = std::move(candidates);
  }

  // Pass 2: imported copies holding downloaded content, while a proof vouches for them.
  for (std::size_t i = 0; i < in.copies.size(); ++i) {
    const auto& row = in.copies[i];
    if (row.copy.role != bdl_store::CopyRole::Original) continue;
    if (!out.products_of_copy[i].empty()) continue;
    const auto indexed = digest_index.find(row.copy.artifact_sha256);
    if (indexed == digest_index.end()) continue;
    std::set<std::string> candidates = indexed->second;
    if (in.fixed_products != nullptr) {
      const auto fixed = in.fixed_products->find(row.copy.warehouse_item_id);
      if (fixed != in.fixed_products->end()) {
        std::erase_if(candidates, [&](const std::string& p) { return p != fixed->second; });
      }
    }
    if (candidates.empty()) continue;
    const auto state = presence.find(row.copy.copy_id);
    if (state == presence.end() || in.proofs == nullptr) continue;
    const auto proof = in.proofs->find(row.copy.copy_id);
    if (proof == in.proofs->end()) continue;
    bool attributed = false;
    if (state->second == CopyPresence::missing) {
      attributed = proof->second.outcome == "present" &&
                   proof->second.stamp.expected == row.copy.artifact_sha256 &&
                   proof->second.stamp.location == stamp_location(row.copy.stored_path);
    } else if (state->second == CopyPresence::present) {
      const auto stamp = build_copy_stamp(row);
      if (stamp && *stamp == proof->second.stamp) {
        const std::string& outcome = proof->second.outcome;
        if (outcome == "present") {
          attributed = true;
        } else if (outcome == "changed") {
          state->second = CopyPresence::changed;
        } else if (outcome == "unreadable") {
          state->second = CopyPresence::unreadable;
        }
      }
    }
    if (attributed) out.products_of_copy[i] = std::move(candidates);
  }

  // Pass 3: generated copies follow the products common to all originals of their item.
  std::vector<std::vector<std::size_t>> item_copies(in.items.size());
  for (std::size_t i = 0; i < in.copies.size(); ++i) {
    if (copy_items[i] != kNoItem) item_copies[copy_items[i]].push_back(i);
  }
  for (std::size_t item = 0; item < in.items.size(); ++item) {
    if (in.items[item].kind == kDownloadedMaterial) continue;
    const std::vector<std::size_t>& copies = item_copies[item];
    if (copies.empty()) continue;
    std::optional<std::set<std::string>> common;
    bool any_original = false;
    for (std::size_t i : copies) {
      if (in.copies[i].copy.role != bdl_store::CopyRole::Original) continue;
      any_original = true;
      const std::set<std::string>& found = out.products_of_copy[i];
      if (found.empty()) {
        common = std::set<std::string>();
        break;
      }
      if (!common) {
        common = found;
      } else {
        std::erase_if(*common, [&](const std::string& p) { return !found.contains(p); });
      }
    }
    if (!any_original || !common || common->empty()) continue;
    for (std::size_t i : copies) {
      if (in.copies[i].copy.role == bdl_store::CopyRole::GeneratedVpm) out.products_of_copy[i] = *common;
    }
  }
  return out;
}

json::Value source_match_json(json::Value product_summary, std::span<const std::string> sources,
                              std::string_view basis, std::string_view content) {
  json::Object object;
  object.set("product", std::move(product_summary));
  json::Array list;
  for (const auto& source : sources) list.emplace_back(source);
  object.set("sources", json::Value(std::move(list)));
  object.set("basis", basis);
  object.set("content", content);
  return json::Value(std::move(object));
}

}  // namespace telvo::acquisition

#include "acquisition/library_views/source_attribution.hpp"

#include <algorithm>
#include <optional>

#include "acquisition/library_views/source_reconciliation.hpp"
#include "core/json_value.hpp"

namespace telvo::acquisition {
namespace {

constexpr std::string_view kDownloadedMaterial = "downloaded_material";

// Interns products in scope and the lists copies share. A list is a position in
// `out.product_lists`; each product has at most one single-product list.
class ProductLists {
 public:
  static constexpr std::uint32_t kNone = 0;

  ProductLists(const AttributionInputs& in, Attribution& out) : in_(in), out_(out) {
    out_.product_lists.emplace_back();
    if (in_.products_in_scope != nullptr) position_of_slot_.assign(in_.products_in_scope->size(), kUnplaced);
  }

  // The product's position in `out.product_ids` (none: out of scope).
  std::optional<std::uint32_t> product(std::string_view id) {
    if (in_.products_in_scope == nullptr) return std::nullopt;
    const auto scoped = in_.products_in_scope->find(id);
    if (scoped == in_.products_in_scope->end()) return std::nullopt;
    std::uint32_t& position = position_of_slot_.at(scoped->second);
    if (position == kUnplaced) {
      position = static_cast<std::uint32_t>(out_.product_ids.size());
      out_.product_ids.emplace_back(scoped->first);
      out_.product_slots.push_back(scoped->second);
      single_.push_back(kNone);
    }
    return position;
  }
  std::optional<std::uint32_t> known_product(std::string_view id) const {
    if (in_.products_in_scope == nullptr) return std::nullopt;
    const auto scoped = in_.products_in_scope->find(id);
    if (scoped == in_.products_in_scope->end() || position_of_slot_[scoped->second] == kUnplaced) return std::nullopt;
    return position_of_slot_[scoped->second];
  }

  std::uint32_t single(std::uint32_t product) {
    if (single_[product] == kNone) single_[product] = add({product});
    return single_[product];
  }
  // `products` unordered, possibly repeated.
  std::uint32_t of(std::vector<std::uint32_t> products) {
    std::ranges::sort(products, [&](std::uint32_t a, std::uint32_t b) {
      return out_.product_ids[a] < out_.product_ids[b];
    });
    products.erase(std::unique(products.begin(), products.end()), products.end());
    if (products.empty()) return kNone;
    if (products.size() == 1) return single(products.front());
    return add(std::move(products));
  }
  const std::vector<std::uint32_t>& operator[](std::uint32_t list) const { return out_.product_lists[list]; }
  bool contains(std::uint32_t list, std::uint32_t product) const {
    return std::ranges::find(out_.product_lists[list], product) != out_.product_lists[list].end();
  }

 private:
  static constexpr std::uint32_t kUnplaced = static_cast<std::uint32_t>(-1);

  std::uint32_t add(std::vector<std::uint32_t> products) {
    out_.product_lists.push_back(std::move(products));
    return static_cast<std::uint32_t>(out_.product_lists.size() - 1);
  }

  const AttributionInputs& in_;
  Attribution& out_;
  std::vector<std::uint32_t> position_of_slot_;  // by scope slot: its position in `product_ids`
  std::vector<std::uint32_t> single_;            // by product: its single-product list
};

}  // namespace

ItemPositions item_positions(std::span<const AttributionItem> items) {
  ItemPositions positions(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) positions.try_emplace(items[i].id, i);
  return positions;
}

std::vector<std::size_t> items_of_copies(const ItemPositions& positions,
                                         std::span<const bdl_store::LibraryCopyRow> copies) {
  std::vector<std::size_t> out(copies.size(), Attribution::kNoItem);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::string_view item = copies[i].copy.warehouse_item_id();
    // An item's copies mostly follow one another: the one before is asked first.
    if (i > 0 && item == copies[i - 1].copy.warehouse_item_id()) {
      out[i] = out[i - 1];
      continue;
    }
    const auto found = positions.find(item);
    if (found != positions.end()) out[i] = found->second;
  }
  return out;
}

Attribution attribute_copies_to_products(const AttributionInputs& in, std::span<CopyPresence> presence) {
  Attribution out;
  ProductLists lists(in, out);
  constexpr std::uint32_t kNoList = ProductLists::kNone;
  out.list_of_copy.assign(in.copies.size(), kNoList);
  // Each copy's item by position in `items` (none: not listed), looked up once per copy.
  constexpr std::size_t kNoItem = Attribution::kNoItem;
  std::vector<std::size_t>& copy_items = out.item_of_copy;
  if (in.item_of_copy.empty()) {
    copy_items = items_of_copies(item_positions(in.items), in.copies);
  } else {
    copy_items.assign(in.item_of_copy.begin(), in.item_of_copy.end());
  }
  auto kind_of = [&](std::size_t copy) -> std::string_view {
    return copy_items[copy] == kNoItem ? std::string_view() : in.items[copy_items[copy]].kind;
  };

  // Pass 1: downloads and downloaded-material items.
  // Downloadable -> the single-product list of its product (none: no product in scope).
  std::unordered_map<std::int64_t, std::uint32_t> download_lists;
  std::optional<std::int64_t> last_download;  // an archive's members mostly follow one another
  std::uint32_t last_download_list = kNoList;
  // Originals attributed by download, by copy position: their content may attribute others.
  std::vector<std::uint32_t> downloaded_originals;
  for (std::size_t i = 0; i < in.copies.size(); ++i) {
    const auto& row = in.copies[i];
    std::uint32_t candidates = kNoList;
    bool by_download = false;
    const auto& downloadable = row.managed_downloadable_id ? row.managed_downloadable_id
                                                           : row.archive_parent_downloadable_id;
    if (downloadable && in.downloadable_products != nullptr) {
      if (downloadable != last_download) {
        auto [cached, fresh] = download_lists.try_emplace(*downloadable, kNoList);
        if (fresh) {
          const auto found = in.downloadable_products->find(*downloadable);
          const auto product = found == in.downloadable_products->end() ? std::nullopt
                                                                          : lists.product(found->second);
          if (product) cached->second = lists.single(*product);
        }
        last_download = downloadable;
        last_download_list = cached->second;
      }
      candidates = last_download_list;
      by_download = candidates != kNoList;
    }
    if (!by_download && kind_of(i) == kDownloadedMaterial) {
      std::vector<std::uint32_t> products;
      for (const auto& id : row.product_ids) {
        if (const auto product = lists.product(id)) products.push_back(*product);
      }
      candidates = lists.of(std::move(products));
    }
    if (candidates == kNoList) continue;
    if (by_download && row.copy.role() == bdl_store::CopyRole::Original &&
        (row.managed_downloadable_id || row.archive_member_current)) {
      downloaded_originals.push_back(static_cast<std::uint32_t>(i));
    }
    out.list_of_copy[i] = candidates;
  }

  // Pass 2 asks about the originals pass 1 left without products, and only those a proof
  // vouches for can be attributed: the proof is looked up first, once per copy.
  struct Asking {
    std::size_t copy;
    const Proof* proof;
  };
  std::vector<Asking> asking;
  if (in.proofs != nullptr && !in.proofs->empty()) {
    for (std::size_t i = 0; i < in.copies.size(); ++i) {
      if (in.copies[i].copy.role() != bdl_store::CopyRole::Original || out.list_of_copy[i] != kNoList) continue;
      const auto proof = in.proofs->find(in.copies[i].copy.copy_id());
      if (proof != in.proofs->end()) asking.push_back({i, &proof->second});
    }
  }
  // Digest -> the products of the downloaded originals holding it, indexed for the asking copies.
  core::StringIndex<std::uint32_t> digest_index;
  for (const Asking& ask : asking) digest_index.try_emplace(in.copies[ask.copy].copy.artifact_sha256(), kNoList);
  // Each product's downloaded digests, and the same digests joined into the index while they
  // are fresh in the cache; a digest's products are the same whatever order they join in.
  const PositionRuns product_originals =
      PositionRuns::group(out.product_ids.size(), downloaded_originals.size(), [&](std::size_t k, auto&& add) {
        add(lists[out.list_of_copy[downloaded_originals[k]]].front());
      });
  out.product_digests.reserve(out.product_ids.size());  // no rehash while the products are added
  for (std::uint32_t product = 0; product < out.product_ids.size(); ++product) {
    const std::span<const std::size_t> originals = product_originals.of(product);
    if (originals.empty()) continue;
    std::vector<std::string_view> found;
    found.reserve(originals.size());
    for (const std::size_t k : originals) found.push_back(in.copies[downloaded_originals[k]].copy.artifact_sha256());
    std::ranges::sort(found);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const std::string_view digest : found) {
      if (digest_index.size() == 0) break;
      const auto indexed = digest_index.find(digest);
      if (indexed == digest_index.end()) continue;
      std::uint32_t& joined = indexed->second;
      if (joined == kNoList) {
        joined = lists.single(product);
      } else if (!lists.contains(joined, product)) {
        std::vector<std::uint32_t> products = lists[joined];
        products.push_back(product);
        joined = lists.of(std::move(products));
      }
    }
    out.product_digests.emplace(out.product_ids[product], std::move(found));
  }

  // Pass 2: imported copies holding downloaded content, while a proof vouches for them.
  for (const Asking& ask : asking) {
    const std::size_t i = ask.copy;
    const auto& row = in.copies[i];
    std::uint32_t candidates = digest_index.find(row.copy.artifact_sha256())->second;
    if (candidates == kNoList) continue;
    if (in.fixed_products != nullptr) {
      const auto fixed = in.fixed_products->find(row.copy.warehouse_item_id());
      if (fixed != in.fixed_products->end()) {
        const auto product = lists.known_product(fixed->second);
        candidates = product && lists.contains(candidates, *product) ? lists.single(*product) : kNoList;
      }
    }
    if (candidates == kNoList) continue;
    const Proof& proof = *ask.proof;
    CopyPresence& state = presence[i];
    bool attributed = false;
    if (state == CopyPresence::missing) {
      attributed = proof.outcome == "present" && proof.stamp.expected == row.copy.artifact_sha256() &&
                   proof.stamp.location == stamp_location(row.copy.stored_path());
    } else if (state == CopyPresence::present) {
      const auto stamp = build_copy_stamp(row);
      if (stamp && *stamp == proof.stamp) {
        const std::string& outcome = proof.outcome;
        if (outcome == "present") {
          attributed = true;
        } else if (outcome == "changed") {
          state = CopyPresence::changed;
        } else if (outcome == "unreadable") {
          state = CopyPresence::unreadable;
        }
      }
    }
    if (attributed) out.list_of_copy[i] = candidates;
  }

  // Pass 3: generated copies follow the products common to all originals of their item.
  const PositionRuns item_copies =
      PositionRuns::group(in.items.size(), in.copies.size(), [&](std::size_t i, auto&& add) {
        if (copy_items[i] != kNoItem) add(copy_items[i]);
      });
  for (std::size_t item = 0; item < in.items.size(); ++item) {
    if (in.items[item].kind == kDownloadedMaterial) continue;
    const std::span<const std::size_t> copies = item_copies.of(item);
    if (copies.empty()) continue;
    std::optional<std::uint32_t> common;
    for (std::size_t i : copies) {
      if (in.copies[i].copy.role() != bdl_store::CopyRole::Original) continue;
      const std::uint32_t found = out.list_of_copy[i];
      if (found == kNoList) {
        common = kNoList;
        break;
      }
      if (!common) {
        common = found;
      } else if (*common != found) {
        std::vector<std::uint32_t> kept;
        for (std::uint32_t product : lists[*common]) {
          if (lists.contains(found, product)) kept.push_back(product);
        }
        common = lists.of(std::move(kept));
      }
    }
    if (!common || *common == kNoList) continue;
    for (std::size_t i : copies) {
      if (in.copies[i].copy.role() == bdl_store::CopyRole::GeneratedVpm) out.list_of_copy[i] = *common;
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

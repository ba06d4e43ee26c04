#include "acquisition/library_views/source_attribution.hpp"

#include <algorithm>
#include <optional>

#include "acquisition/library_views/source_reconciliation.hpp"
#include "core/json_value.hpp"

namespace telvo::acquisition {
namespace {

constexpr std::string_view kDownloadedMaterial = "downloaded_material";

// Interns products in scope and the lists copies share. A list is a position in
// `out.list_starts`; each product has at most one single-product list.
class ProductLists {
 public:
  static constexpr std::uint32_t kNone = 0;

  ProductLists(const AttributionInputs& in, Attribution& out) : in_(in), out_(out) {
    if (in_.products_in_scope == nullptr) return;
    // Room for every product in scope, and as many lists of one product each: a library's
    // lists are mostly those, and its products' lists do not grow step by step.
    const std::size_t scope = in_.products_in_scope->size();
    position_of_slot_.assign(scope, kUnplaced);
    out_.product_ids.reserve(scope);
    out_.product_slots.reserve(scope);
    single_.reserve(scope);
    out_.list_products.reserve(scope);
    out_.list_starts.reserve(scope + 2);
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
    if (single_[product] == kNone) single_[product] = add(std::span<const std::uint32_t>(&product, 1));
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
    return add(products);
  }
  // The list's products; a view that the next list added may move.
  std::span<const std::uint32_t> operator[](std::uint32_t list) const { return out_.product_list(list); }
  bool contains(std::uint32_t list, std::uint32_t product) const {
    return std::ranges::find((*this)[list], product) != (*this)[list].end();
  }

 private:
  static constexpr std::uint32_t kUnplaced = static_cast<std::uint32_t>(-1);

  std::uint32_t add(std::span<const std::uint32_t> products) {
    out_.list_products.insert(out_.list_products.end(), products.begin(), products.end());
    out_.list_starts.push_back(static_cast<std::uint32_t>(out_.list_products.size()));
    return static_cast<std::uint32_t>(out_.list_starts.size() - 2);
  }

  const AttributionInputs& in_;
  Attribution& out_;
  core::LargeVector<std::uint32_t> position_of_slot_;  // by scope slot: its position in `product_ids`
  core::LargeVector<std::uint32_t> single_;            // by product: its single-product list
};

// An original that pass 1 left without products, with the proof that may vouch for it.
struct AskingCopy {
  std::size_t copy;
  const Proof* proof;
};

// The passes of `attribute_copies_to_products`, in the order they run: each may read what the
// ones before attributed, and the lists they add keep that order.
class CopyAttribution {
 public:
  static constexpr std::uint32_t kNoList = ProductLists::kNone;
  static constexpr std::size_t kNoItem = Attribution::kNoItem;

  CopyAttribution(const AttributionInputs& in, Attribution& out, std::span<CopyPresence> presence)
      : in_(in), out_(out), presence_(presence), lists_(in, out) {
    out_.list_of_copy.assign(in_.copies.size(), kNoList);
    out_.downloaded_original.assign(in_.copies.size(), false);
    // Each copy's item by position in `items` (none: not listed), looked up once per copy where
    // the caller did not find them: theirs are read where they lie.
    if (in_.item_of_copy.empty()) out_.item_of_copy = items_of_copies(item_positions(in_.items), in_.copies);
  }

  // Pass 1: downloads and downloaded-material items. Returns the originals attributed by
  // download, by copy position: their content may attribute others.
  std::vector<std::uint32_t> attribute_by_download() {
    std::vector<std::uint32_t> downloaded_originals;
    for (std::size_t i = 0; i < in_.copies.size(); ++i) {
      const auto& row = in_.copies[i];
      std::uint32_t candidates = download_list(row);
      const bool by_download = candidates != kNoList;
      if (!by_download && kind_of(i) == kDownloadedMaterial) candidates = material_list(row);
      if (candidates == kNoList) continue;
      if (by_download && row.role == bdl_store::CopyRole::Original &&
          (row.has_managed_downloadable || row.archive_member_current)) {
        downloaded_originals.push_back(static_cast<std::uint32_t>(i));
        out_.downloaded_original[i] = true;
      }
      out_.list_of_copy[i] = candidates;
    }
    return downloaded_originals;
  }

  // Pass 2 asks about the originals pass 1 left without products, and only those a proof
  // vouches for can be attributed: the proof is looked up first, once per copy.
  std::vector<AskingCopy> originals_asking_proofs() const {
    std::vector<AskingCopy> asking;
    if (in_.proofs == nullptr || in_.proofs->empty()) return asking;
    for (std::size_t i = 0; i < in_.copies.size(); ++i) {
      if (in_.copies[i].role != bdl_store::CopyRole::Original || out_.list_of_copy[i] != kNoList) continue;
      const auto proof = in_.proofs->find(in_.copies[i].copy_id());
      if (proof != in_.proofs->end()) asking.push_back({i, &proof->second});
    }
    return asking;
  }

  // Fills each product's downloaded digests, and returns digest -> the products of the
  // downloaded originals holding it, indexed for the asking copies only. The digests join the
  // index while they are fresh in the cache; a digest's products are the same whatever order
  // they join in.
  core::StringIndex<std::uint32_t> index_downloaded_digests(std::span<const std::uint32_t> downloaded_originals,
                                                            std::span<const AskingCopy> asking) {
    core::StringIndex<std::uint32_t> digest_index;
    for (const AskingCopy& ask : asking) digest_index.try_emplace(in_.copies[ask.copy].artifact_sha256(), kNoList);
    // Without a copy asking, the digests serve the product digests alone.
    if (!in_.with_product_digests && digest_index.size() == 0) return digest_index;
    const PositionRuns product_originals =
        PositionRuns::group(out_.product_ids.size(), downloaded_originals.size(), [&](std::size_t k, auto&& add) {
          add(lists_[out_.list_of_copy[downloaded_originals[k]]].front());
        });
    // No rehash while the products are added.
    if (in_.with_product_digests) out_.product_digests.reserve(out_.product_ids.size());
    for (std::uint32_t product = 0; product < out_.product_ids.size(); ++product) {
      const std::span<const std::uint32_t> originals = product_originals.of(product);
      if (originals.empty()) continue;
      std::vector<std::string_view> found;
      found.reserve(originals.size());
      for (const std::size_t k : originals) found.push_back(in_.copies[downloaded_originals[k]].artifact_sha256());
      std::ranges::sort(found);
      found.erase(std::unique(found.begin(), found.end()), found.end());
      join_digests(product, found, digest_index);
      if (in_.with_product_digests) out_.product_digests.emplace(out_.product_ids[product], std::move(found));
    }
    return digest_index;
  }

  // Pass 2: imported copies holding downloaded content, while a proof vouches for them.
  void attribute_by_content(std::span<const AskingCopy> asking, const core::StringIndex<std::uint32_t>& digest_index) {
    for (const AskingCopy& ask : asking) {
      const std::size_t i = ask.copy;
      const auto& row = in_.copies[i];
      std::uint32_t candidates = digest_index.find(row.artifact_sha256())->second;
      if (candidates == kNoList) continue;
      candidates = within_fixed_product(row, candidates);
      if (candidates == kNoList) continue;
      if (proof_vouches(row, *ask.proof, presence_[i])) out_.list_of_copy[i] = candidates;
    }
  }

  // Pass 3: generated copies follow the products common to all originals of their item.
  void attribute_generated_copies() {
    const PositionRuns item_copies =
        PositionRuns::group(in_.items.size(), in_.copies.size(), [&](std::size_t i, auto&& add) {
          if (const std::size_t item = item_of(i); item != kNoItem) add(item);
        });
    for (std::size_t item = 0; item < in_.items.size(); ++item) {
      if (in_.items[item].kind == kDownloadedMaterial) continue;
      const std::span<const std::uint32_t> copies = item_copies.of(item);
      if (copies.empty()) continue;
      const std::optional<std::uint32_t> common = common_list_of_originals(copies);
      if (!common || *common == kNoList) continue;
      for (std::size_t i : copies) {
        if (in_.copies[i].role == bdl_store::CopyRole::GeneratedVpm) out_.list_of_copy[i] = *common;
      }
    }
  }

 private:
  // The copy's item by position in `items`, else kNoItem.
  std::size_t item_of(std::size_t copy) const {
    if (in_.item_of_copy.empty()) return out_.item_of_copy[copy];
    const std::uint32_t item = in_.item_of_copy[copy];
    return item == static_cast<std::uint32_t>(-1) ? kNoItem : item;
  }

  std::string_view kind_of(std::size_t copy) const {
    const std::size_t item = item_of(copy);
    return item == kNoItem ? std::string_view() : in_.items[item].kind;
  }

  // The single-product list of the copy's downloadable's product (none: no downloadable, or no
  // product in scope).
  std::uint32_t download_list(const bdl_store::LibraryCopyView& row) {
    const std::optional<std::int64_t> downloadable =
        row.has_managed_downloadable ? row.managed_downloadable_id() : row.archive_parent_downloadable_id();
    if (!downloadable || in_.downloadable_products.empty()) return kNoList;
    if (downloadable != last_download_) {
      last_download_ = downloadable;
      last_download_list_ = kNoList;
      const auto sorted = in_.downloadable_products;
      if (const bdl_store::DownloadableProduct* found = bdl_store::find_downloadable_product(sorted, *downloadable)) {
        // Looked up once per downloadable, by its place in the sorted list.
        if (download_lists_.empty()) download_lists_.assign(sorted.size(), kUnlooked);
        std::uint32_t& cached = download_lists_[static_cast<std::size_t>(found - sorted.data())];
        if (cached == kUnlooked) {
          const auto product = lists_.product(found->product_id);
          cached = product ? lists_.single(*product) : kNoList;
        }
        last_download_list_ = cached;
      }
    }
    return last_download_list_;
  }

  // The list of the in-scope products a downloaded-material copy names.
  std::uint32_t material_list(const bdl_store::LibraryCopyView& row) {
    std::vector<std::uint32_t> products;
    for (const auto& id : row.product_ids) {
      if (const auto product = lists_.product(id)) products.push_back(*product);
    }
    return lists_.of(std::move(products));
  }

  // Adds `product` to the list of each of its digests that an asking copy holds.
  void join_digests(std::uint32_t product, std::span<const std::string_view> digests,
                    core::StringIndex<std::uint32_t>& digest_index) {
    for (const std::string_view digest : digests) {
      if (digest_index.size() == 0) break;
      const auto indexed = digest_index.find(digest);
      if (indexed == digest_index.end()) continue;
      std::uint32_t& joined = indexed->second;
      if (joined == kNoList) {
        joined = lists_.single(product);
      } else if (!lists_.contains(joined, product)) {
        const std::span<const std::uint32_t> before = lists_[joined];
        std::vector<std::uint32_t> products(before.begin(), before.end());
        products.push_back(product);
        joined = lists_.of(std::move(products));
      }
    }
  }

  // An item with a fixed product keeps only that product, when it is among the candidates.
  std::uint32_t within_fixed_product(const bdl_store::LibraryCopyView& row, std::uint32_t candidates) {
    if (in_.fixed_products == nullptr) return candidates;
    const auto fixed = in_.fixed_products->find(row.warehouse_item_id());
    if (fixed == in_.fixed_products->end()) return candidates;
    const auto product = lists_.known_product(fixed->second);
    return product && lists_.contains(candidates, *product) ? lists_.single(*product) : kNoList;
  }

  // Whether the proof vouches for the file now on disk; a proof of a present copy whose stamp
  // matches may also replace its presence.
  static bool proof_vouches(const bdl_store::LibraryCopyView& row, const Proof& proof, CopyPresence& state) {
    std::string buffer;
    const std::string_view stored_path = row.stored_path(buffer);
    if (state == CopyPresence::missing) {
      return proof.outcome == "present" && proof.stamp.expected == row.artifact_sha256() &&
             proof.stamp.location == stamp_location(stored_path);
    }
    if (state != CopyPresence::present) return false;
    const auto stamp = build_copy_stamp(stored_path, row.artifact_sha256());
    if (!stamp || !(*stamp == proof.stamp)) return false;
    const std::string& outcome = proof.outcome;
    if (outcome == "present") return true;
    if (outcome == "changed") {
      state = CopyPresence::changed;
    } else if (outcome == "unreadable") {
      state = CopyPresence::unreadable;
    }
    return false;
  }

  // The products common to all originals of one item's copies (kNoList: an original without
  // products; none: the item has no original).
  std::optional<std::uint32_t> common_list_of_originals(std::span<const std::uint32_t> copies) {
    std::optional<std::uint32_t> common;
    for (std::size_t i : copies) {
      if (in_.copies[i].role != bdl_store::CopyRole::Original) continue;
      const std::uint32_t found = out_.list_of_copy[i];
      if (found == kNoList) return kNoList;
      if (!common) {
        common = found;
      } else if (*common != found) {
        std::vector<std::uint32_t> kept;
        for (std::uint32_t product : lists_[*common]) {
          if (lists_.contains(found, product)) kept.push_back(product);
        }
        common = lists_.of(std::move(kept));
      }
    }
    return common;
  }

  const AttributionInputs& in_;
  Attribution& out_;
  std::span<CopyPresence> presence_;
  ProductLists lists_;
  // By place in the inputs' downloadable products: the single-product list of its product (none:
  // no product in scope; kUnlooked: not asked yet).
  static constexpr std::uint32_t kUnlooked = static_cast<std::uint32_t>(-1);
  core::LargeVector<std::uint32_t> download_lists_;
  std::optional<std::int64_t> last_download_;  // an archive's members mostly follow one another
  std::uint32_t last_download_list_ = kNoList;
};

}  // namespace

ItemPositions item_positions(std::span<const AttributionItem> items) {
  ItemPositions positions(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) positions.try_emplace(items[i].id, i);
  return positions;
}

std::vector<std::size_t> items_of_copies(const ItemPositions& positions,
                                         std::span<const bdl_store::LibraryCopyView> copies) {
  std::vector<std::size_t> out(copies.size(), Attribution::kNoItem);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::string_view item = copies[i].warehouse_item_id();
    // An item's copies mostly follow one another: the one before is asked first.
    if (i > 0 && item == copies[i - 1].warehouse_item_id()) {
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
  CopyAttribution attribution(in, out, presence);
  const std::vector<std::uint32_t> downloaded_originals = attribution.attribute_by_download();
  const std::vector<AskingCopy> asking = attribution.originals_asking_proofs();
  core::StringIndex<std::uint32_t> digest_products = attribution.index_downloaded_digests(downloaded_originals, asking);
  attribution.attribute_by_content(asking, digest_products);
  attribution.attribute_generated_copies();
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

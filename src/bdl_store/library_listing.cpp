#include "bdl_store/library_listing.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/library_cards.hpp"
#include "bdl_store/store_internal.hpp"
#include "bdl_store/warehouse_row_readers.hpp"
#include "core/reorder.hpp"
#include "core/string_index.hpp"

namespace telvo::bdl_store {

namespace {

constexpr std::uint32_t kNotListed = static_cast<std::uint32_t>(-1);

// The three library types in ascending text order, a bit each.
constexpr std::array<std::string_view, 3> kListedLibraryTypes = {"bought", "free_downloads", "gifts"};

// Runs `sql` on the locked connection and hands each row to `read_row`.
template <typename ReadRow>
BdlResult<void> for_each_listed_row(core::Connection& db, std::string_view sql, ReadRow&& read_row) {
  TELVO_TRY(core::Statement statement, db.prepare_cached(sql));
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) return {};
    TELVO_TRY_VOID(read_row(statement));
  }
}

// A text that is there, empty or not: the pool gives an empty text no place of its own.
NullableText keep_listed_text(core::TextPool& texts, std::string_view text) {
  static constexpr char kEmpty[] = "";
  return NullableText{text.empty() ? std::string_view(kEmpty, 0) : texts.keep(text)};
}

NullableText keep_listed_nullable(core::TextPool& texts, std::optional<std::string_view> text) {
  if (!text) return NullableText{};
  return keep_listed_text(texts, *text);
}

// `text` as `kept` holds it, kept in `texts` when new: the text is looked up once, and a new entry
// is given the kept text, equal to the row's, in place of the row's.
std::string_view keep_once(core::StringIndex<std::uint8_t>& kept, core::TextPool& texts, std::string_view text) {
  const auto [entry, added] = kept.try_emplace(text, 0);
  if (added) entry->first = texts.keep(text);
  return entry->first;
}

// Texts that many rows repeat (shop names, categories, item kinds, a batch's creation time), kept
// once in the listing's blocks for the rows that share them: the text the row before kept is
// asked first, then an index of those kept. Lives while a table is read.
class RepeatedTexts {
 public:
  explicit RepeatedTexts(core::TextPool& texts) : texts_(texts) {}

  NullableText keep(std::string_view text) {
    if (text.empty()) return keep_listed_text(texts_, text);
    if (text == last_) return NullableText{last_};
    last_ = keep_once(kept_, texts_, text);
    return NullableText{last_};
  }
  NullableText keep(std::optional<std::string_view> text) { return text ? keep(*text) : NullableText{}; }

 private:
  core::TextPool& texts_;
  core::StringIndex<std::uint8_t> kept_;
  std::string_view last_;
};

// Room in `rows` for the count `sql` gives (its one row, one column): a list grown as it is read
// holds its old block beside the new one at each step, and up to twice the room it needs.
template <typename Rows>
BdlResult<void> reserve_listed_rows(core::Connection& db, std::string_view sql, Rows& rows) {
  return for_each_listed_row(db, sql, [&](const core::Statement& s) -> BdlResult<void> {
    TELVO_TRY(const std::int64_t count, s.read_int64(0));
    rows.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, 1 << 24)));
    return {};
  });
}

// `rows` in the order of their `text_of` keys, bytewise as SQLite orders text: moved where they
// lie, not into a second list.
template <typename Row, typename Allocator, typename TextOf>
void sort_listed_by_text(std::vector<Row, Allocator>& rows, TextOf&& text_of) {
  core::LargeVector<std::size_t> from;
  {
    const core::LargeVector<core::TextSortKey> keys = core::sorted_text_keys(std::span<const Row>(rows), text_of);
    from.reserve(keys.size());
    for (const core::TextSortKey& key : keys) from.push_back(key.position);
  }
  core::move_into_order(rows, std::move(from));
}

// ---- Products ---------------------------------------------------------------------------------

// The columns a page's key rows read, in the table's own order (the id index walk would fetch
// each row apart); sorted here. `+p.status` keeps SQLite on the table.
constexpr std::string_view kListedProductKeys =
    "SELECT p.product_id, p.title, p.shop_name, p.variant_name, p.price_amount, p.price_currency, "
    "p.availability, p.source_category, p.source_published_at FROM products p WHERE +p.status = 'complete'";

BdlResult<void> read_listed_products(core::Connection& db, LibraryListing& out, const RemovedIdSet& removed_cards) {
  // The status index counts them without reading the table.
  TELVO_TRY_VOID(reserve_listed_rows(db, "SELECT count(*) FROM products WHERE status = 'complete'", out.products));
  // Products of one shop, or of one title in several variants, share those texts.
  std::array<RepeatedTexts, 5> repeated{RepeatedTexts(out.texts), RepeatedTexts(out.texts), RepeatedTexts(out.texts),
                                        RepeatedTexts(out.texts), RepeatedTexts(out.texts)};
  TELVO_TRY_VOID(for_each_listed_row(db, kListedProductKeys, [&](const core::Statement& s) -> BdlResult<void> {
    ListedProduct& product = out.products.emplace_back();
    TELVO_TRY(const std::string_view id, s.read_text_view(0));
    product.product_id = out.texts.keep(id);
    TELVO_TRY(auto title, s.read_optional_text_view(1));
    product.title = repeated[0].keep(title);
    TELVO_TRY(auto shop, s.read_optional_text_view(2));
    product.shop_name = repeated[1].keep(shop);
    TELVO_TRY(auto variant, s.read_optional_text_view(3));
    product.variant_name = repeated[2].keep(variant);
    TELVO_TRY(auto amount, s.read_optional_text_view(4));
    TELVO_TRY(auto currency, s.read_optional_text_view(5));
    // A price is an amount with its currency; one without the other is no value the catalog reads.
    if (amount.has_value() != currency.has_value()) {
      return unexpected(BdlError::corrupt_value("price pair", std::string(id)));
    }
    product.price_amount = repeated[3].keep(amount);
    TELVO_TRY(auto availability, s.read_optional_text_view(6));
    product.availability =
        availability ? classify_schema_availability(*availability) : AvailabilityStatus::Unknown;
    TELVO_TRY(auto category, s.read_optional_text_view(7));
    product.source_category = repeated[4].keep(category);
    TELVO_TRY(auto published, s.read_optional_text_view(8));
    product.published_at = keep_listed_nullable(out.texts, published);
    product.removed = !removed_cards.empty() && removed_cards.contains(id);
    return {};
  }));
  sort_listed_by_text(out.products, [](const ListedProduct& p) { return p.product_id; });
  return {};
}

// Finds listed products by id for rows that mostly name one product after another and the
// products mostly in product id order: the product found before and the one after it are asked
// first, else the products (sorted by id) are searched.
class NearbyProductFinder {
 public:
  explicit NearbyProductFinder(std::span<ListedProduct> products) : products_(products) {}
  // The listed product `id`, else nullptr.
  ListedProduct* find(std::string_view id) {
    for (std::size_t at = last_; at < std::min(products_.size(), last_ + 2); ++at) {
      if (products_[at].product_id == id) return &products_[last_ = at];
    }
    const auto found = std::ranges::lower_bound(products_, id, {}, &ListedProduct::product_id);
    if (found == products_.end() || found->product_id != id) return nullptr;
    last_ = static_cast<std::size_t>(found - products_.begin());
    return &*found;
  }

 private:
  std::span<ListedProduct> products_;
  std::size_t last_ = 0;  // the product found before
};

// Memberships in the table's own order (the key index walk would fetch each row apart). A
// product's memberships mostly follow one another. Neither the set of types nor the earliest time
// depends on the rows' order.
BdlResult<void> read_listed_memberships(core::Connection& db, LibraryListing& out) {
  NearbyProductFinder products(out.products);
  return for_each_listed_row(db, "SELECT product_id, library_type, first_seen_at FROM product_library_memberships",
                             [&](const core::Statement& s) -> BdlResult<void> {
                               TELVO_TRY(const std::string_view id, s.read_text_view(0));
                               ListedProduct* const product = products.find(id);
                               // A product outside the catalog: no row reads its memberships.
                               if (product == nullptr) return {};
                               TELVO_TRY(const std::string_view type, s.read_text_view(1));
                               const auto known = std::ranges::find(kListedLibraryTypes, type);
                               if (known == kListedLibraryTypes.end())
                                 return unexpected(BdlError::corrupt_value("library_type", std::string(type)));
                               product->sources |=
                                   static_cast<LibraryTypeSet>(1u << (known - kListedLibraryTypes.begin()));
                               TELVO_TRY(const std::string_view seen, s.read_text_view(2));
                               // The earliest, bytewise as SQLite's MIN compares texts.
                               if (!product->first_seen_at || seen < *product->first_seen_at)
                                 product->first_seen_at = keep_listed_text(out.texts, seen);
                               return {};
                             });
}

// ---- Items ------------------------------------------------------------------------------------

// The folder names are kept in `folder_texts` for the while the copies are read: the listing
// keeps each where its copies' stored paths hold it (ListingCopyReading::share_folder_names).
BdlResult<void> read_listed_items(core::Connection& db, LibraryListing& out, const RemovedIdSet& removed_entries,
                                  core::TextPool& folder_texts) {
  // The removed entries are counted too: a few rows too many.
  TELVO_TRY_VOID(reserve_listed_rows(db, "SELECT count(*) FROM warehouse_items", out.items));
  // Items share their kind and mode, and those made together their creation time.
  std::array<RepeatedTexts, 3> repeated{RepeatedTexts(out.texts), RepeatedTexts(out.texts), RepeatedTexts(out.texts)};
  TELVO_TRY_VOID(for_each_listed_row(
      db, "SELECT warehouse_item_id, display_name, folder_name, kind, artifact_mode, created_at FROM warehouse_items",
      [&](const core::Statement& s) -> BdlResult<void> {
        std::array<std::string_view, 4> columns;  // id, display name, folder name, kind
        TELVO_TRY_VOID(s.read_text_views(0, columns));
        if (!removed_entries.empty() && removed_entries.contains(columns[0])) return {};
        ListedItem& item = out.items.emplace_back();
        item.warehouse_item_id = out.texts.keep(columns[0]);
        item.display_name = out.texts.keep(columns[1]);
        item.folder_name = folder_texts.keep(columns[2]);
        item.kind = *repeated[0].keep(columns[3]);
        item.imported = columns[3] == "imported_material";
        TELVO_TRY(auto mode, s.read_optional_text_view(4));
        item.artifact_mode = repeated[1].keep(mode);
        TELVO_TRY(const std::string_view created, s.read_text_view(5));
        item.created_at = *repeated[2].keep(created);
        return {};
      }));
  sort_listed_by_text(out.items, [](const ListedItem& item) { return item.warehouse_item_id; });
  return {};
}

// ---- Copies -----------------------------------------------------------------------------------

// A run of texts in the listing's product id list.
struct ProductIdRun {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

// The copies in copy id order: their positions, and beside them their ids, so that a walk or a
// search reads the ids alone, not each copy's row.
struct CopiesById {
  core::LargeVector<std::uint32_t> positions;
  core::LargeVector<std::string_view> ids;
};

// Distinct digests numbered as first met, found through a flat table of hashes whose slots hold
// the numbers alone: the caller tells whether a number's digest is the one asked (it reads it
// where its copies hold it), so the table keeps no view of each digest beside them.
class DigestNumbers {
 public:
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);

  // Room for `most` digests: no more are ever added.
  explicit DigestNumbers(std::size_t most = 0) {
    std::size_t capacity = 16;
    while (capacity < most * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    most_ = most;
  }

  // The number of `digest` (`is(number)`: that number's digest is it), added as the next when new;
  // second: whether it was added.
  template <typename Is>
  std::pair<std::uint32_t, bool> find_or_add(std::string_view digest, Is&& is) {
    const std::uint64_t hash = core::table_hash(digest);
    Slot& slot = slots_[probe(hash, is)];
    if (slot.number != 0) return {slot.number - 1, false};
    if (count_ == most_) return {kNone, false};
    slot = {tag_of(hash), static_cast<std::uint32_t>(++count_)};
    return {slot.number - 1, true};
  }
  // The number of `digest`, else kNone.
  template <typename Is>
  std::uint32_t find(std::string_view digest, Is&& is) const {
    const Slot& slot = slots_[probe(core::table_hash(digest), is)];
    return slot.number == 0 ? kNone : slot.number - 1;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t number = 0;  // the digest's number + 1; 0: empty
  };
  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  template <typename Is>
  std::size_t probe(std::uint64_t hash, Is&& is) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.number == 0 || (slot.tag == tag && is(slot.number - 1))) return at;
    }
  }

  core::LargeVector<Slot> slots_;
  std::size_t count_ = 0;
  std::size_t most_ = 0;
};

// Finds copies by id for a table read in an order that mostly follows copy id order: the ids
// after the one found before are searched first, from the nearest on, else all of them.
class ListingIdFinder {
 public:
  explicit ListingIdFinder(const CopiesById& by_id) : by_id_(by_id) {}
  // The position of `copy_id`, else none.
  std::uint32_t find(std::string_view copy_id) {
    const auto& ids = by_id_.ids;
    auto first = ids.begin() + static_cast<std::ptrdiff_t>(next_);
    auto last = ids.end();
    if (next_ > 0 && !(ids[next_ - 1] < copy_id)) {
      last = first;
      first = ids.begin();
    } else {
      // Steps growing twice over until one passes the id; the search is within the last step.
      std::size_t step = 1;
      std::size_t end = next_;
      while (end < ids.size() && ids[end] < copy_id) {
        first = ids.begin() + static_cast<std::ptrdiff_t>(end + 1);
        end = next_ + step;
        step *= 2;
      }
      last = ids.begin() + static_cast<std::ptrdiff_t>(std::min(end + 1, ids.size()));
    }
    const auto found = std::lower_bound(first, last, copy_id);
    if (found == ids.end() || *found != copy_id) return kNotListed;
    next_ = static_cast<std::size_t>(found - ids.begin()) + 1;
    return by_id_.positions[next_ - 1];
  }

 private:
  const CopiesById& by_id_;
  std::size_t next_ = 0;  // after the id found before
};

// The copies and their evidence, each table read once in its own order: the copies (their texts
// into the listing's blocks, their digests and items found once each), the artifacts and mappings
// by digest, then the tables keyed by copy id beside the copies in copy id order.
class ListingCopyReading {
 public:
  ListingCopyReading(core::Connection& db, LibraryListing& out, const RemovedIdSet& removed_entries)
      : db_(db),
        out_(out),
        removed_entries_(removed_entries),
        item_index_(out.items.size()),
        listed_products_(out.products),
        heads_(out.items.size()),  // mostly one per item: the index is not grown step by step
        shared_of_item_(out.items.size(), kNotListed) {
    for (std::size_t i = 0; i < out_.items.size(); ++i) {
      item_index_.try_emplace(out_.items[i].warehouse_item_id, static_cast<std::uint32_t>(i));
    }
  }

  BdlResult<void> read() {
    TELVO_TRY_VOID(read_copies());
    // What each step alone reads goes once it is done, so that the steps after it lie where it
    // lay: a page's heap peaks lower.
    release(item_index_, heads_, time_index_, shared_of_unlisted_, shared_time_);
    // The copy id order is made first, while its sort keys lie beside the copies alone and not
    // beside the tables by digest too.
    by_id_ = order_by_copy_id();
    number_digests();
    TELVO_TRY_VOID(read_artifacts());
    TELVO_TRY_VOID(read_mappings());
    release(digest_numbers_, first_copy_, has_artifact_);
    TELVO_TRY_VOID(read_managed_files());
    TELVO_TRY_VOID(read_superseded());
    TELVO_TRY_VOID(read_archive_members());
    TELVO_TRY_VOID(read_expansions());
    release(by_id_.ids);  // the creation order reads the positions
    merge_generated_products();
    release(mapped_);
    share_folder_names();
    write_listing();
    return {};
  }

 private:
  BdlResult<void> read_copies() {
    // Room for as many copies as the highest row id says, without a pass over the table.
    TELVO_TRY_VOID(for_each_listed_row(db_, "SELECT max(rowid) FROM artifact_copies",
                                       [&](const core::Statement& s) -> BdlResult<void> {
                                         TELVO_TRY(const auto highest, s.read_optional_int64(0));
                                         const auto room = static_cast<std::size_t>(std::max<std::int64_t>(
                                             0, std::min<std::int64_t>(highest.value_or(0), 1 << 24)));
                                         copies_.reserve(room);
                                         item_of_.reserve(room);
                                         time_of_.reserve(room);
                                         // Mostly one per item (its copies made together); a
                                         // list past that takes more chunks of the same size.
                                         out_.shared_copy_texts.reserve(out_.items.size());
                                         shared_time_.reserve(out_.items.size());
                                         return {};
                                       }));
    return for_each_listed_row(
        db_, "SELECT copy_id, warehouse_item_id, artifact_sha256, relative_path, stored_path, role, created_at "
             "FROM artifact_copies",
        [&](const core::Statement& s) -> BdlResult<void> {
          std::array<std::string_view, 7> columns;
          TELVO_TRY_VOID(s.read_text_views(0, columns));
          TELVO_TRY(const CopyRole role, parse_copy_role(columns[5], "copy_role"));
          // Most stored paths are their item's folder and then the copy's relative path: the
          // folder is the head, and the path holds no text of its own.
          const bool relative_tail = ends_in_relative_path(columns[4], columns[3]);
          const std::uint32_t item = item_of(columns[1]);
          const std::string_view head =
              item_head(item, relative_tail ? columns[4].substr(0, columns[4].size() - columns[3].size())
                                            : stored_head_text(columns[4]));
          const std::uint32_t time = time_of(columns[6]);
          const std::array<std::string_view, kCopyTexts> texts = {
              columns[0],
              {},
              columns[2],
              columns[3],
              relative_tail ? std::string_view() : columns[4].substr(head.size()),
              {}};
          std::size_t total = 0;
          for (const std::string_view text : texts) total += text.size();
          LibraryCopyView& copy = copies_.emplace_back();
          char* const at = out_.texts.room(std::max<std::size_t>(total, 1));
          std::size_t end = 0;
          for (std::size_t t = 0; t < texts.size(); ++t) {
            if (!texts[t].empty()) std::memcpy(at + end, texts[t].data(), texts[t].size());
            end += texts[t].size();
            copy.ends[t] = static_cast<std::uint32_t>(end);
          }
          copy.texts = at;
          copy.shared = shared_texts(item, columns[1], time, head);
          copy.stored_path_ends_in_relative_path = relative_tail;
          copy.role = role;
          item_of_.push_back(item);
          time_of_.push_back(time);
          return {};
        });
  }

  // Gives back the heap of each of `held`, left empty.
  template <typename... Held>
  static void release(Held&... held) {
    ((held = Held()), ...);
  }

  // The stored path's part up to the folder above its own (the warehouse folder, mostly), kept
  // once for the copies that share it: most copies' paths differ only after it. Empty when the
  // path has no such folder.
  static std::string_view stored_head_text(std::string_view path) {
    const std::size_t name = path.find_last_of("/\\");
    if (name == std::string_view::npos || name == 0) return {};
    const std::size_t folder = path.find_last_of("/\\", name - 1);
    if (folder == std::string_view::npos) return {};
    return path.substr(0, folder + 1);
  }

  static bool ends_in_relative_path(std::string_view path, std::string_view relative) {
    if (relative.empty() || path.size() <= relative.size() || !path.ends_with(relative)) return false;
    const char before = path[path.size() - relative.size() - 1];
    return before == '/' || before == '\\';
  }

  // `head` as the listing keeps it, once for the copies whose paths begin so. A listed item's
  // copies mostly share their head, lying apart among the other items' copies: the head its copy
  // before took is asked first, without a search of every head.
  std::string_view item_head(std::uint32_t item, std::string_view head) {
    if (head.empty()) return {};
    if (item < out_.items.size() && shared_of_item_[item] != kNotListed) {
      const std::string_view before = out_.shared_copy_texts[shared_of_item_[item]].stored_head;
      if (before == head) return before;
    }
    return kept_head(head);
  }

  std::string_view kept_head(std::string_view head) {
    if (head == last_head_) return last_head_;
    last_head_ = keep_once(heads_, out_.texts, head);
    return last_head_;
  }

  // Copies read together mostly share their creation time: each distinct time is kept once, and
  // a copy's time is its place among them (ranked once all are read).
  std::uint32_t time_of(std::string_view created_at) {
    if (!times_.empty() && created_at == times_[last_time_]) return last_time_;
    if (const auto found = time_index_.find(created_at); found != time_index_.end()) {
      last_time_ = found->second;
      return last_time_;
    }
    const std::string_view kept = out_.texts.keep(created_at);
    last_time_ = static_cast<std::uint32_t>(times_.size());
    time_index_.try_emplace(kept, last_time_);
    times_.push_back(kept);
    return last_time_;
  }

  // The copy's shared texts: those its item's copy before it took, when its time and head are
  // the same (one item's copies mostly are made together), else new ones. An item outside the
  // listed items is met by its id, kept once.
  const SharedCopyTexts* shared_texts(std::uint32_t item, std::string_view item_id, std::uint32_t time,
                                      std::string_view head) {
    std::uint32_t* last = nullptr;
    std::string_view id;
    if (item < out_.items.size()) {
      last = &shared_of_item_[item];
      id = out_.items[item].warehouse_item_id;
    } else {
      const auto found = shared_of_unlisted_.find(item_id);
      auto* const entry = found != shared_of_unlisted_.end()
                              ? &*found
                              : shared_of_unlisted_.try_emplace(out_.texts.keep(item_id), kNotListed).first;
      last = &entry->second;
      id = entry->first;
    }
    if (*last != kNotListed && shared_time_[*last] == time && out_.shared_copy_texts[*last].stored_head == head) {
      return &out_.shared_copy_texts[*last];
    }
    *last = static_cast<std::uint32_t>(out_.shared_copy_texts.size());
    shared_time_.push_back(time);
    return &out_.shared_copy_texts.emplace_back(SharedCopyTexts{id, times_[time], head});
  }

  // Each copy's digest as its place among the distinct digests, numbered as first met: the tables
  // by digest find theirs through the index (sorting 100,000 digests costs several times more).
  void number_digests() {
    digest_numbers_ = DigestNumbers(copies_.size());
    digest_of_.reserve(copies_.size());
    first_copy_.reserve(copies_.size());
    for (std::size_t i = 0; i < copies_.size(); ++i) {
      const std::string_view digest = copies_[i].artifact_sha256();
      const auto [number, added] = digest_numbers_.find_or_add(
          digest, [&](std::uint32_t d) { return copies_[first_copy_[d]].artifact_sha256() == digest; });
      if (added) first_copy_.push_back(static_cast<std::uint32_t>(i));
      digest_of_.push_back(number);
    }
  }

  std::size_t digest_count() const { return first_copy_.size(); }

  // The place of `digest` among the copies' digests, else none.
  std::uint32_t digest_number(std::string_view digest) const {
    return digest_numbers_.find(digest, [&](std::uint32_t d) {
      return first_copy_[d] != kNotListed && copies_[first_copy_[d]].artifact_sha256() == digest;
    });
  }

  // Copies of one item mostly follow one another: the item before is asked first. `item_id` is
  // the row's, gone at the next row: the item before is held as a text of its own.
  std::uint32_t item_of(std::string_view item_id) {
    if (!last_item_.empty() && item_id == last_item_) return last_item_position_;
    const auto found = item_index_.find(item_id);
    std::uint32_t position = found == item_index_.end() ? kNotListed : found->second;
    // A removed entry's copies are read with the others (their evidence may serve a copy that
    // stays) and go at the end.
    if (position == kNotListed && !removed_entries_.empty() && removed_entries_.contains(item_id)) position = kRemoved;
    last_item_.assign(item_id);
    last_item_position_ = position;
    return position;
  }

  // Each digest's size and state, for the digests a copy holds; a state is judged only where a
  // copy meets it, as a join of the copies to their artifacts judges only the artifacts it
  // reaches. A copy whose artifact row is missing is not listed.
  BdlResult<void> read_artifacts() {
    sizes_.assign(digest_count(), 0);
    states_.assign(digest_count(), std::nullopt);
    has_artifact_.assign(digest_count(), false);
    // An artifact row mostly comes in the table's order beside the copy made with it: the next
    // copy is asked first, and the rows it does not name are met in digest order afterwards.
    struct Leftover {
      std::string_view digest;
      std::int64_t size;
      std::string_view state;
    };
    core::TextPool held;
    std::vector<Leftover> leftovers;
    std::size_t next = 0;  // the copy after the last one met
    const auto take = [&](std::uint32_t d, std::int64_t size, std::string_view state) -> BdlResult<void> {
      if (has_artifact_[d]) return {};
      TELVO_TRY(sizes_[d], convert_stored_size(size, "size_bytes"));
      TELVO_TRY(const InspectionState parsed, parse_inspection_state(state));
      states_[d] = artifact_state_of(parsed);
      has_artifact_[d] = true;
      return {};
    };
    TELVO_TRY_VOID(for_each_listed_row(
        db_, "SELECT artifact_sha256, size_bytes, inspection_state FROM local_artifacts",
        [&](const core::Statement& s) -> BdlResult<void> {
          TELVO_TRY(const std::string_view digest, s.read_text_view(0));
          TELVO_TRY(const std::int64_t size, s.read_int64(1));
          TELVO_TRY(const std::string_view state, s.read_text_view(2));
          // A few copies on, where the copies' order holds others (a copy of content met before).
          constexpr std::size_t kLookAhead = 4;
          for (std::size_t at = next; at < std::min(copies_.size(), next + kLookAhead); ++at) {
            if (copies_[at].artifact_sha256() != digest) continue;
            next = at + 1;
            return take(digest_of_[at], size, state);
          }
          leftovers.push_back({held.keep(digest), size, held.keep(state)});
          return {};
        }));
    if (!leftovers.empty()) {
      const core::LargeVector<core::TextSortKey> by_digest =
          core::sorted_text_keys(std::span<const Leftover>(leftovers), [](const Leftover& row) { return row.digest; });
      for (const core::TextSortKey& key : by_digest) {
        const std::uint32_t d = digest_number(key.text);
        if (d == kNotListed) continue;
        TELVO_TRY_VOID(take(d, leftovers[key.position].size, leftovers[key.position].state));
      }
    }
    core::LargeVector<std::uint32_t> kept_at;  // by position before: after (kNotListed: gone); once one goes
    std::size_t kept = 0;
    for (std::size_t i = 0; i < copies_.size(); ++i) {
      if (!has_artifact_[digest_of_[i]]) {
        if (kept_at.empty()) {
          kept_at.resize(copies_.size(), kNotListed);
          for (std::size_t k = 0; k < i; ++k) kept_at[k] = static_cast<std::uint32_t>(k);
        }
        continue;
      }
      if (!kept_at.empty()) kept_at[i] = static_cast<std::uint32_t>(kept);
      copies_[kept] = copies_[i];
      digest_of_[kept] = digest_of_[i];
      item_of_[kept] = item_of_[i];
      time_of_[kept] = time_of_[i];
      ++kept;
    }
    copies_.resize(kept);
    digest_of_.resize(kept);
    item_of_.resize(kept);
    time_of_.resize(kept);
    if (!kept_at.empty()) {
      drop_unlisted_from_id_order(kept_at);
      // A digest's copies go together: its first copy's new place, or none with them.
      for (std::uint32_t& first : first_copy_) first = kept_at[first];
    }
    return {};
  }

  // The copy id order of the copies kept, at their new positions (`kept_at`: by old position).
  void drop_unlisted_from_id_order(std::span<const std::uint32_t> kept_at) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < by_id_.positions.size(); ++k) {
      const std::uint32_t at = kept_at[by_id_.positions[k]];
      if (at == kNotListed) continue;
      by_id_.positions[kept] = at;
      by_id_.ids[kept] = by_id_.ids[k];
      ++kept;
    }
    by_id_.positions.resize(kept);
    by_id_.ids.resize(kept);
  }

  // Products mapped to each digest a copy holds, ascending.
  BdlResult<void> read_mappings() {
    mapped_.assign(digest_count(), ProductIdRun{});
    std::string last;  // the digest of the mappings under way: they come together
    std::uint32_t current = kNotListed;
    bool any = false;
    return for_each_listed_row(
        db_, "SELECT artifact_sha256, product_id FROM artifact_mappings ORDER BY artifact_sha256, product_id",
        [&](const core::Statement& s) -> BdlResult<void> {
          TELVO_TRY(const std::string_view digest, s.read_text_view(0));
          if (!any || digest != last) {
            any = true;
            last.assign(digest);
            current = digest_number(digest);
            if (current != kNotListed) mapped_[current].start = static_cast<std::uint32_t>(product_ids_.size());
          }
          if (current == kNotListed) return {};
          TELVO_TRY(const std::string_view product, s.read_text_view(1));
          product_ids_.push_back(out_.texts.keep(product));
          ++mapped_[current].size;
          return {};
        });
  }

  // The listed product's own id where the product is listed (by product id), else a text kept.
  // One product's downloadables mostly follow one another: the product before is asked first.
  std::string_view listed_product_id(std::string_view product_id) {
    if (product_id == last_product_id_) return last_product_id_;
    const ListedProduct* const listed = listed_products_.find(product_id);
    last_product_id_ = listed != nullptr ? std::string_view(listed->product_id) : out_.texts.keep(product_id);
    return last_product_id_;
  }

  CopiesById order_by_copy_id() const {
    const core::LargeVector<core::TextSortKey> keys = core::sorted_text_keys(
        std::span<const LibraryCopyView>(copies_), [](const LibraryCopyView& c) { return c.copy_id(); });
    CopiesById order;
    order.positions.reserve(keys.size());
    order.ids.reserve(keys.size());
    for (const core::TextSortKey& key : keys) {
      order.positions.push_back(key.position);
      order.ids.push_back(key.text);
    }
    return order;
  }

  // Each copy's managed library file, then the products of the downloadables the listed copies
  // hold that way, both tables walked in their key's order beside sorted ids.
  BdlResult<void> read_managed_files() {
    ListingIdFinder finder(by_id_);
    std::vector<std::int64_t> held;  // downloadables of the listed copies
    TELVO_TRY_VOID(for_each_listed_row(
        db_, "SELECT copy_id, downloadable_id FROM managed_library_files ORDER BY copy_id",
        [&](const core::Statement& s) -> BdlResult<void> {
          TELVO_TRY(const std::string_view copy_id, s.read_text_view(0));
          const std::uint32_t at = finder.find(copy_id);
          if (at == kNotListed) return {};
          TELVO_TRY(const std::int64_t id, s.read_int64(1));
          copies_[at].set_managed_downloadable_id(id);
          if (item_of_[at] != kRemoved) held.push_back(id);
          return {};
        }));
    if (held.empty()) return {};
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    out_.downloadable_products.reserve(held.size());
    std::size_t next = 0;
    return for_each_listed_row(
        db_, "SELECT downloadable_id, product_id FROM product_downloadables ORDER BY downloadable_id",
        [&](const core::Statement& s) -> BdlResult<void> {
          TELVO_TRY(const std::int64_t id, s.read_int64(0));
          while (next < held.size() && held[next] < id) ++next;
          if (next == held.size() || held[next] != id) return {};
          TELVO_TRY(const std::string_view product, s.read_text_view(1));
          // The key's order: one row per id, ascending.
          out_.downloadable_products.push_back({id, listed_product_id(product)});
          ++next;
          return {};
        });
  }

  BdlResult<void> read_superseded() {
    ListingIdFinder finder(by_id_);
    return for_each_listed_row(db_, "SELECT copy_id FROM superseded_generated_copies ORDER BY copy_id",
                        [&](const core::Statement& s) -> BdlResult<void> {
                          TELVO_TRY(const std::string_view copy_id, s.read_text_view(0));
                          if (const std::uint32_t at = finder.find(copy_id); at != kNotListed)
                            copies_[at].superseded = true;
                          return {};
                        });
  }

  // The position of the copy `copy_id`, else none: by the copies in copy id order.
  std::uint32_t find_copy(std::string_view copy_id) const {
    const auto found = std::lower_bound(by_id_.ids.begin(), by_id_.ids.end(), copy_id);
    return found != by_id_.ids.end() && *found == copy_id ? by_id_.positions[found - by_id_.ids.begin()] : kNotListed;
  }

  // A member's parent is read from the copies: its download, and whether it still holds the
  // content the member was taken from. The members come in the table's own order, mostly that of
  // their copies: the copies just after the last member met are asked first, else the copy is
  // searched for; one archive's members mostly follow one another, so a parent is searched for
  // once for them.
  BdlResult<void> read_archive_members() {
    constexpr std::size_t kLookAhead = 16;
    std::size_t next = 0;  // the copy after the last member met
    const auto find_member = [&](std::string_view copy_id) {
      for (std::size_t at = next; at < std::min(copies_.size(), next + kLookAhead); ++at) {
        if (copies_[at].copy_id() == copy_id) {
          next = at + 1;
          return static_cast<std::uint32_t>(at);
        }
      }
      const std::uint32_t found = find_copy(copy_id);
      if (found != kNotListed) next = found + 1;
      return found;
    };
    std::string last_parent_id;
    std::uint32_t last_parent = kNotListed;
    bool any = false;
    return for_each_listed_row(
        db_, "SELECT copy_id, parent_copy_id, parent_sha256 FROM archive_members",
        [&](const core::Statement& s) -> BdlResult<void> {
          std::array<std::string_view, 3> columns;
          TELVO_TRY_VOID(s.read_text_views(0, columns));
          const std::uint32_t member = find_member(columns[0]);
          if (member == kNotListed) return {};
          if (!any || columns[1] != last_parent_id) {
            any = true;
            last_parent_id.assign(columns[1]);
            last_parent = find_copy(columns[1]);
          }
          LibraryCopyView& row = copies_[member];
          row.set_archive_parent_downloadable_id(
              last_parent == kNotListed ? std::nullopt : copies_[last_parent].managed_downloadable_id());
          row.archive_member_current = last_parent != kNotListed && copies_[last_parent].artifact_sha256() == columns[2];
          return {};
        });
  }

  // In the table's own order (the key index walk would fetch each row apart), which mostly
  // follows copy id order; one row per copy.
  BdlResult<void> read_expansions() {
    ListingIdFinder finder(by_id_);
    return for_each_listed_row(db_, "SELECT parent_copy_id, parent_sha256, state FROM archive_expansions",
                               [&](const core::Statement& s) -> BdlResult<void> {
                                 std::array<std::string_view, 3> columns;  // copy id, its digest then, state
                                 TELVO_TRY_VOID(s.read_text_views(0, columns));
                                 const auto [copy_id, parent_sha256, state] = columns;
                                 // The copy's own expansion only: one recorded for other content says nothing of it.
                                 const std::uint32_t at = finder.find(copy_id);
                                 if (at != kNotListed && parent_sha256 == copies_[at].artifact_sha256())
                                   copies_[at].expanded = state == "expanded";
                                 return {};
                               });
  }

  // A generated package is evidence for the products of the originals beside it in its item: its
  // list is its own and theirs, ascending without repeats. Items are met by position.
  void merge_generated_products() {
    own_.assign(copies_.size(), ProductIdRun{});
    for (std::size_t i = 0; i < copies_.size(); ++i) own_[i] = mapped_[digest_of_[i]];
    // Item position -> its place in `originals` (none: no generated copy, or no position).
    std::vector<std::uint32_t> place(out_.items.size(), kNotListed);
    std::vector<std::vector<std::string_view>> originals;
    for (std::size_t i = 0; i < copies_.size(); ++i) {
      const std::uint32_t item = item_of_[i];
      if (copies_[i].role != CopyRole::GeneratedVpm || item >= place.size() || place[item] != kNotListed) continue;
      place[item] = static_cast<std::uint32_t>(originals.size());
      originals.emplace_back();
    }
    // Copies of an item outside the listed items (a removed entry's, or none listed) are met by
    // their item's text.
    core::StringIndex<std::uint32_t> unlisted;
    const auto place_of = [&](std::size_t i, bool add) -> std::uint32_t {
      const std::uint32_t item = item_of_[i];
      if (item < place.size()) return place[item];
      const auto [entry, added] = add ? unlisted.try_emplace(copies_[i].warehouse_item_id(),
                                                             static_cast<std::uint32_t>(originals.size()))
                                      : std::pair{unlisted.find(copies_[i].warehouse_item_id()) == unlisted.end()
                                                      ? nullptr
                                                      : &*unlisted.find(copies_[i].warehouse_item_id()),
                                                  false};
      if (entry == nullptr) return kNotListed;
      if (added) originals.emplace_back();
      return entry->second;
    };
    for (std::size_t i = 0; i < copies_.size(); ++i) {
      if (copies_[i].role == CopyRole::GeneratedVpm && item_of_[i] >= place.size()) (void)place_of(i, true);
    }
    if (originals.empty()) return;
    for (std::size_t i = 0; i < copies_.size(); ++i) {
      if (copies_[i].role != CopyRole::Original || mapped_[digest_of_[i]].size == 0) continue;
      const std::uint32_t at = place_of(i, false);
      if (at == kNotListed) continue;
      const ProductIdRun run = mapped_[digest_of_[i]];
      for (std::uint32_t k = 0; k < run.size; ++k) originals[at].push_back(product_ids_[run.start + k]);
    }
    std::vector<std::string_view> merged;
    for (std::size_t i = 0; i < copies_.size(); ++i) {
      if (copies_[i].role != CopyRole::GeneratedVpm) continue;
      const std::vector<std::string_view>& theirs = originals[place_of(i, false)];
      if (theirs.empty()) continue;
      const ProductIdRun own = own_[i];
      merged.assign(theirs.begin(), theirs.end());
      for (std::uint32_t k = 0; k < own.size; ++k) merged.push_back(product_ids_[own.start + k]);
      std::sort(merged.begin(), merged.end());
      merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
      own_[i] = ProductIdRun{static_cast<std::uint32_t>(product_ids_.size()), static_cast<std::uint32_t>(merged.size())};
      product_ids_.insert(product_ids_.end(), merged.begin(), merged.end());
    }
  }

  // An item's folder name is mostly the end of its copies' path head (the warehouse folder, then
  // the item's): the name is viewed there, else kept in the listing's blocks.
  void share_folder_names() {
    for (std::size_t i = 0; i < out_.items.size(); ++i) {
      std::string_view& folder = out_.items[i].folder_name;
      const std::uint32_t shared = shared_of_item_[i];
      if (shared != kNotListed && !folder.empty()) {
        const std::string_view head = out_.shared_copy_texts[shared].stored_head;
        const std::size_t separator = head.size() - 1;
        if (head.size() > folder.size() && (head.back() == '/' || head.back() == '\\') &&
            head.substr(separator - folder.size(), folder.size()) == folder) {
          folder = head.substr(separator - folder.size(), folder.size());
          continue;
        }
      }
      folder = out_.texts.keep(folder);
    }
  }

  // The order by creation time, then copy id, as positions. The distinct times are ranked, and
  // the copies, taken in copy id order, are dealt into their time's place (a counting sort), so
  // no string is compared twice over.
  core::LargeVector<std::uint32_t> creation_order() const {
    std::vector<std::uint32_t> by_time(times_.size());
    for (std::uint32_t t = 0; t < by_time.size(); ++t) by_time[t] = t;
    std::sort(by_time.begin(), by_time.end(), [&](std::uint32_t a, std::uint32_t b) { return times_[a] < times_[b]; });
    std::vector<std::uint32_t> rank(times_.size());
    for (std::uint32_t r = 0; r < by_time.size(); ++r) rank[by_time[r]] = r;
    std::vector<std::uint32_t> place(times_.size() + 1);  // first place of each rank, once summed
    for (const std::uint32_t time : time_of_) ++place[rank[time] + 1];
    for (std::size_t r = 1; r < place.size(); ++r) place[r] += place[r - 1];
    core::LargeVector<std::uint32_t> from(copies_.size());
    for (const std::uint32_t i : by_id_.positions) from[place[rank[time_of_[i]]]++] = i;
    return from;
  }

  // The copies in creation order, without the removed entries', with their artifacts' sizes and
  // states and their product lists.
  void write_listing() {
    out_.product_ids = std::move(product_ids_);
    const std::span<const std::string_view> product_ids(out_.product_ids);
    for (std::size_t i = 0; i < copies_.size(); ++i) {
      LibraryCopyView& copy = copies_[i];
      const std::uint32_t d = digest_of_[i];
      copy.size_bytes = sizes_[d];
      copy.artifact_state = states_[d];
      copy.product_ids = product_ids.subspan(own_[i].start, own_[i].size);
    }
    // Into creation order where they lie (the listing is not held twice), then the removed
    // entries' copies go.
    core::LargeVector<std::size_t> from;
    from.reserve(copies_.size());
    for (const std::uint32_t i : creation_order()) from.push_back(i);
    core::move_into_order(item_of_, from);
    core::move_into_order(copies_, std::move(from));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < copies_.size(); ++i) {
      if (item_of_[i] == kRemoved) continue;
      copies_[kept] = copies_[i];
      item_of_[kept] = item_of_[i];
      ++kept;
    }
    copies_.resize(kept);
    item_of_.resize(kept);
    out_.copies = std::move(copies_);
    out_.item_of_copy = std::move(item_of_);
  }

  static constexpr std::uint32_t kRemoved = kNotListed - 1;

  core::Connection& db_;
  LibraryListing& out_;
  const RemovedIdSet& removed_entries_;
  core::StringIndex<std::uint32_t> item_index_;
  std::string last_item_;
  std::string_view last_product_id_;
  NearbyProductFinder listed_products_;
  std::uint32_t last_item_position_ = kNotListed;
  // The distinct heads of the stored paths, in the listing's blocks.
  core::StringIndex<std::uint8_t> heads_;
  std::string_view last_head_;
  // The arrays by copy or by digest are large vectors: a page on a cold heap would fault in each
  // 4 KiB of theirs there.
  // By copy, in the table's order.
  core::LargeVector<LibraryCopyView> copies_;
  core::LargeVector<std::uint32_t> digest_of_;
  core::LargeVector<std::uint32_t> item_of_;  // kNotListed: not listed; kRemoved: a removed entry's
  core::LargeVector<std::uint32_t> time_of_;  // its creation time's place in `times_`
  core::LargeVector<ProductIdRun> own_;       // its product list
  CopiesById by_id_;
  // The distinct creation times, in the order first met.
  std::vector<std::string_view> times_;
  // The place in the shared texts that each item's copy before took (kNotListed: none yet), by
  // item position or, outside the listed items, by item id; each place's time.
  core::LargeVector<std::uint32_t> shared_of_item_;
  core::StringIndex<std::uint32_t> shared_of_unlisted_;
  core::LargeVector<std::uint32_t> shared_time_;
  core::StringIndex<std::uint32_t> time_index_;
  std::uint32_t last_time_ = 0;
  // By digest.
  DigestNumbers digest_numbers_;
  core::LargeVector<std::uint32_t> first_copy_;  // the first copy holding it (kNotListed: none listed)
  core::LargeVector<std::uint64_t> sizes_;
  core::LargeVector<std::optional<ArtifactState>> states_;
  std::vector<bool> has_artifact_;
  core::LargeVector<ProductIdRun> mapped_;
  core::LargeVector<std::string_view> product_ids_;
};

}  // namespace

const std::vector<std::string>& library_type_texts(LibraryTypeSet types) {
  static const std::array<std::vector<std::string>, 8> kLists = [] {
    std::array<std::vector<std::string>, 8> lists;
    for (std::size_t set = 0; set < lists.size(); ++set) {
      for (std::size_t bit = 0; bit < kListedLibraryTypes.size(); ++bit) {
        if ((set >> bit) & 1u) lists[set].emplace_back(kListedLibraryTypes[bit]);
      }
    }
    return lists;
  }();
  return kLists[types & 7u];
}

BdlResult<WarehouseEntryCard> listed_item_card(const ListedItem& item, ArtifactMode default_mode) {
  WarehouseItem row{std::string(item.warehouse_item_id),
                    std::string(item.display_name),
                    std::string(item.folder_name),
                    std::string(item.kind),
                    item.artifact_mode ? std::optional<std::string>(*item.artifact_mode) : std::nullopt,
                    std::string(item.created_at)};
  return warehouse_entry_card(std::move(row), default_mode);
}

BdlResult<std::unique_ptr<LibraryListing>> read_library_listing(BdlStore& store) {
  TELVO_TRY(const RemovedIdSet removed_entries, list_removed_local_entry_ids(store));
  TELVO_TRY(const RemovedIdSet removed_cards, list_removed_product_card_ids(store));
  auto out = std::make_unique<LibraryListing>();
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY_VOID(read_listed_products(*db, *out, removed_cards));
  TELVO_TRY_VOID(read_listed_memberships(*db, *out));
  core::TextPool folder_texts;  // until the copies are read
  TELVO_TRY_VOID(read_listed_items(*db, *out, removed_entries, folder_texts));
  TELVO_TRY_VOID(ListingCopyReading(*db, *out, removed_entries).read());
  return out;
}

}  // namespace telvo::bdl_store

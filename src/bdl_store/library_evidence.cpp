#include "bdl_store/library_evidence.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/json_text.hpp"
#include "bdl_store/store_internal.hpp"
#include "bdl_store/warehouse_row_readers.hpp"
#include "core/reorder.hpp"
#include "core/string_index.hpp"

namespace telvo::bdl_store {

namespace {

constexpr std::string_view kOrderedAtPrefix = "library_ordered_at:";

// The copies alone: each one's artifact columns are found by digest afterwards (joined in SQL,
// every copy looked its artifact up through the digest index, at random).
constexpr std::string_view kLibraryCopies =
    "SELECT copy_id, warehouse_item_id, artifact_sha256, relative_path, stored_path, role, created_at "
    "FROM artifact_copies";

// Runs `sql` on a connection already locked and hands each row to `read_row`.
template <typename ReadRow>
BdlResult<void> for_each_locked_row(core::Connection& db, std::string_view sql, ReadRow&& read_row,
                                    std::initializer_list<core::SqlValue> params = {}) {
  TELVO_TRY(core::Statement statement, db.prepare_cached(sql));
  TELVO_TRY_VOID(statement.bind_values(std::span<const core::SqlValue>(params.begin(), params.size())));
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) return {};
    TELVO_TRY_VOID(read_row(statement));
  }
}

// A listed copy's id (`text`, a view into its row) and its position in the listing.
using CopyIdKey = core::TextSortKey;

// The listed copies by copy id, bytewise as SQLite orders text. One sort serves both the
// evidence reading and the creation order (whose ties go by copy id).
core::LargeVector<CopyIdKey> copy_id_order(const std::vector<LibraryCopyRow>& rows) {
  return core::sorted_text_keys(std::span(rows), [](const LibraryCopyRow& row) -> std::string_view {
    return row.copy.copy_id();
  });
}

// Texts laid end to end in one buffer, each by its place: no heap block per text, and a walk
// over them reads memory in sequence.
class TextsEndToEnd {
 public:
  void reserve(std::size_t count, std::size_t bytes) {
    ends_.reserve(count);
    bytes_.reserve(bytes);
  }
  void push_back(std::string_view text) {
    bytes_.append(text);
    ends_.push_back(bytes_.size());
  }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }
  std::string_view back() const { return (*this)[size() - 1]; }
  // Each text to its place, through a flat table (the texts must not be added to afterwards).
  core::StringIndex<std::uint32_t> places() const {
    core::StringIndex<std::uint32_t> index(size());
    for (std::size_t i = 0; i < size(); ++i) index.try_emplace((*this)[i], static_cast<std::uint32_t>(i));
    return index;
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

// The listed copies' ids in copy id order, held end to end in one buffer: the walks beside the
// tables read them in sequence instead of reaching each row's own string at random.
class CopyIdsInOrder {
 public:
  explicit CopyIdsInOrder(std::span<const CopyIdKey> by_id) {
    std::size_t total = 0;
    for (const CopyIdKey& key : by_id) total += key.text.size();
    ids_.reserve(by_id.size(), total);
    positions_.reserve(by_id.size());
    for (const CopyIdKey& key : by_id) {
      ids_.push_back(key.text);
      positions_.push_back(key.position);
    }
  }
  std::size_t size() const { return ids_.size(); }
  std::string_view id(std::size_t i) const { return ids_[i]; }
  std::uint32_t position(std::size_t i) const { return positions_[i]; }
  const TextsEndToEnd& ids() const { return ids_; }

 private:
  TextsEndToEnd ids_;
  std::vector<std::uint32_t> positions_;
};

// Walks a table read in copy id order beside the listed copies in the same order, so that each
// table row meets its copy without a search. Copies outside the listing are passed over, and a
// copy is met once (should a table repeat an id, its first row stays).
class CopyIdCursor {
 public:
  explicit CopyIdCursor(const CopyIdsInOrder& ids) : ids_(ids) {}
  // The position of `copy_id` (ids must come ascending), else none.
  std::optional<std::uint32_t> meet(std::string_view copy_id) {
    while (next_ < ids_.size() && ids_.id(next_) < copy_id) ++next_;
    if (next_ == ids_.size() || ids_.id(next_) != copy_id) return std::nullopt;
    return ids_.position(next_++);
  }

 private:
  const CopyIdsInOrder& ids_;
  std::size_t next_ = 0;
};

// The evidence of the tables keyed by copy id, each read whole once in copy id order (the order
// of its unique index) and written into the rows already listed.
class CopyEvidenceWriter {
 public:
  CopyEvidenceWriter(std::vector<LibraryCopyRow>& rows, std::span<const CopyIdKey> by_id) : rows_(rows), ids_(by_id) {}

  BdlResult<void> write(core::Connection& db) {
    TELVO_TRY_VOID(write_mapped_products(db));
    CopyIdCursor managed(ids_);
    TELVO_TRY_VOID(for_each_locked_row(
        db, "SELECT copy_id, downloadable_id FROM managed_library_files ORDER BY copy_id",
        [&](const core::Statement& s) -> BdlResult<void> {
          TELVO_TRY(const std::string_view copy_id, s.read_text_view(0));
          TELVO_TRY(std::int64_t id, s.read_int64(1));
          if (const auto at = managed.meet(copy_id)) rows_[*at].managed_downloadable_id = id;
          return {};
        }));
    CopyIdCursor superseded(ids_);
    TELVO_TRY_VOID(for_each_locked_row(
        db, "SELECT copy_id FROM superseded_generated_copies ORDER BY copy_id",
        [&](const core::Statement& s) -> BdlResult<void> {
          TELVO_TRY(const std::string_view copy_id, s.read_text_view(0));
          if (const auto at = superseded.meet(copy_id)) rows_[*at].superseded = true;
          return {};
        }));
    // A member's parent is read from the listing, which holds every copy (each has its artifact
    // row): its download and whether it still holds the content the member was taken from. The
    // members come in the table's own order, each copy found by a search: walking the key index
    // fetched every member's row apart.
    std::optional<std::string> last_parent_id;  // and its listed copy, if any:
    const LibraryCopyRow* last_parent = nullptr;
    TELVO_TRY_VOID(for_each_locked_row(
        db, "SELECT copy_id, parent_copy_id, parent_sha256 FROM archive_members",
        [&](const core::Statement& s) -> BdlResult<void> {
          TELVO_TRY(const std::string_view copy_id, s.read_text_view(0));
          LibraryCopyRow* const member = find(copy_id);
          if (member == nullptr) return {};
          LibraryCopyRow& row = *member;
          TELVO_TRY(const std::string_view parent_id, s.read_text_view(1));
          TELVO_TRY(const std::string_view parent_sha256, s.read_text_view(2));
          // Members of one archive mostly come together: a repeated parent is not searched again.
          if (last_parent_id != parent_id) {
            last_parent_id.emplace(parent_id);
            last_parent = find(parent_id);
          }
          const LibraryCopyRow* parent = last_parent;
          row.archive_parent_downloadable_id = parent == nullptr ? std::nullopt : parent->managed_downloadable_id;
          row.archive_member_current = parent != nullptr && parent->copy.artifact_sha256() == parent_sha256;
          return {};
        }));
    CopyIdCursor expansions(ids_);
    return for_each_locked_row(
        db, "SELECT parent_copy_id, parent_sha256, state FROM archive_expansions ORDER BY parent_copy_id",
        [&](const core::Statement& s) -> BdlResult<void> {
          TELVO_TRY(const std::string_view copy_id, s.read_text_view(0));
          TELVO_TRY(const std::string_view parent_sha256, s.read_text_view(1));
          TELVO_TRY(std::string state, s.read_text(2));
          // The copy's own expansion only: one recorded for other content says nothing of it.
          const auto at = expansions.meet(copy_id);
          if (at && parent_sha256 == rows_[*at].copy.artifact_sha256()) rows_[*at].expansion_state = std::move(state);
          return {};
        });
  }

 private:
  // Products mapped to each copy's artifact (ids ascending). The mappings come by digest, their
  // digests held in one buffer.
  BdlResult<void> write_mapped_products(core::Connection& db) {
    TextsEndToEnd digests;            // one per run of mappings
    std::vector<std::size_t> firsts;  // each run's first place in `products`
    std::vector<std::string> products;
    TELVO_TRY_VOID(for_each_locked_row(
        db, "SELECT artifact_sha256, product_id FROM artifact_mappings ORDER BY artifact_sha256, product_id",
        [&](const core::Statement& s) -> BdlResult<void> {
          TELVO_TRY(const std::string_view sha, s.read_text_view(0));
          if (digests.empty() || sha != digests.back()) {
            digests.push_back(sha);
            firsts.push_back(products.size());
          }
          TELVO_TRY(std::string product, s.read_text(1));
          products.push_back(std::move(product));
          return {};
        }));
    // Each copy finds its digest's run through a flat index (digests share long prefixes: a
    // search per copy compared them again and again).
    const core::StringIndex<std::uint32_t> run_of = digests.places();
    for (LibraryCopyRow& row : rows_) {
      const auto found = run_of.find(row.copy.artifact_sha256());
      if (found == run_of.end()) continue;
      const std::size_t first = firsts[found->second];
      const std::size_t end = found->second + 1 == firsts.size() ? products.size() : firsts[found->second + 1];
      row.product_ids.assign(products.begin() + static_cast<std::ptrdiff_t>(first),
                             products.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return {};
  }

  // The listed copy of an id, else null; through a flat index of the ids, made when first asked.
  LibraryCopyRow* find(std::string_view copy_id) {
    if (!id_places_) id_places_ = ids_.ids().places();
    const auto found = id_places_->find(copy_id);
    return found == id_places_->end() ? nullptr : &rows_[ids_.position(found->second)];
  }

  std::vector<LibraryCopyRow>& rows_;
  const CopyIdsInOrder ids_;
  std::optional<core::StringIndex<std::uint32_t>> id_places_;  // places in `ids_`, by copy id
};

// Runs `sql` under the lock and hands each row to `read_row`.
template <typename ReadRow>
BdlResult<void> for_each_row(BdlStore& store, std::string_view sql,
                             std::initializer_list<core::SqlValue> params, ReadRow&& read_row) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return for_each_locked_row(*db, sql, std::forward<ReadRow>(read_row), params);
}

// Every artifact's size, read in one pass over the table (in its own order) and found by digest
// through a flat index, the digests end to end in one buffer.
class ArtifactColumns {
 public:
  BdlResult<void> read(core::Connection& db) {
    TELVO_TRY_VOID(for_each_locked_row(
        db, "SELECT artifact_sha256, size_bytes FROM local_artifacts",
        [&](const core::Statement& s) -> BdlResult<void> {
          TELVO_TRY(const std::string_view digest, s.read_text_view(0));
          TELVO_TRY(const std::int64_t size, s.read_int64(1));
          digests_.push_back(digest);
          sizes_.push_back(size);
          return {};
        }));
    by_digest_ = digests_.places();
    return {};
  }

  // Writes each copy's size. Gives whether each copy, by position, has its artifact.
  BdlResult<std::vector<bool>> write_into(std::vector<LibraryCopyRow>& rows) const {
    std::vector<bool> found(rows.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      LibraryCopyRow& row = rows[i];
      const auto artifact = by_digest_.find(row.copy.artifact_sha256());
      if (artifact == by_digest_.end()) continue;
      TELVO_TRY(row.size_bytes, convert_stored_size(sizes_[artifact->second], "size_bytes"));
      found[i] = true;
    }
    return found;
  }

 private:
  TextsEndToEnd digests_;
  std::vector<std::int64_t> sizes_;
  core::StringIndex<std::uint32_t> by_digest_;
};

// The stored copies, at least as many as the listing joined to their artifacts gives.
BdlResult<std::size_t> count_copy_rows(core::Connection& db) {
  std::size_t count = 0;
  TELVO_TRY_VOID(for_each_locked_row(db, "SELECT COUNT(*) FROM artifact_copies",
                                     [&](const core::Statement& s) -> BdlResult<void> {
                                       TELVO_TRY(std::int64_t n, s.read_int64(0));
                                       count = n > 0 ? static_cast<std::size_t>(n) : 0;
                                       return {};
                                     }));
  return count;
}

// The order by creation time, then copy id, as `from` positions for core::move_into_order.
// Sorted here rather than by SQLite: its sorter spills the wide rows to temporary files on a
// large library and took about a third of the listing. Text compares bytewise both ways, and copy
// ids are unique, so the order is the same. Creation times repeat (the copies of one import share
// theirs): the distinct times are ranked, and the copies, taken in copy id order, are dealt into
// their time's place (a counting sort), so no string is compared twice over.
std::vector<std::size_t> creation_order(const std::vector<LibraryCopyRow>& rows, std::span<const CopyIdKey> by_id) {
  // Copies read together mostly share their time: a repeat of the previous row's is not searched.
  const auto same_time_as_previous = [&](std::size_t i) {
    return i > 0 && rows[i].copy.created_at() == rows[i - 1].copy.created_at();
  };
  std::vector<std::string_view> times;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!same_time_as_previous(i)) times.push_back(rows[i].copy.created_at());
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  std::vector<std::uint32_t> rank(rows.size());
  std::vector<std::size_t> place(times.size() + 1);  // first place of each rank, once summed
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rank[i] = same_time_as_previous(i)
                  ? rank[i - 1]
                  : static_cast<std::uint32_t>(std::lower_bound(times.begin(), times.end(), rows[i].copy.created_at()) -
                                               times.begin());
    ++place[rank[i] + 1];
  }
  for (std::size_t r = 1; r < place.size(); ++r) place[r] += place[r - 1];
  std::vector<std::size_t> from(rows.size());
  for (const CopyIdKey& key : by_id) from[place[rank[key.position]]++] = key.position;
  return from;
}

// The copies joined to their artifacts (a copy whose artifact row is missing is not listed), with
// their evidence, into room made once so that the wide rows are not moved as the listing grows.
// Gives the order by creation for core::move_into_order, which the caller applies once the store
// is unlocked.
BdlResult<std::vector<std::size_t>> read_library_copy_rows(core::Connection& db, std::vector<LibraryCopyRow>& rows) {
  TELVO_TRY(const std::size_t copy_count, count_copy_rows(db));
  rows.reserve(copy_count);
  TELVO_TRY_VOID(for_each_locked_row(db, kLibraryCopies, [&](const core::Statement& s) -> BdlResult<void> {
    TELVO_TRY(PackedCopy copy, read_packed_copy_columns(s, 0, "copy_role"));
    rows.emplace_back().copy = std::move(copy);
    return {};
  }));
  {
    ArtifactColumns artifacts;
    TELVO_TRY_VOID(artifacts.read(db));
    TELVO_TRY(const std::vector<bool> found, artifacts.write_into(rows));
    if (std::find(found.begin(), found.end(), false) != found.end()) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!found[i]) continue;
        if (kept != i) rows[kept] = std::move(rows[i]);
        ++kept;
      }
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
    }
  }
  const core::LargeVector<CopyIdKey> by_id = copy_id_order(rows);
  TELVO_TRY_VOID(CopyEvidenceWriter(rows, by_id).write(db));
  return creation_order(rows, by_id);
}

// A generated package is evidence for the products of the originals beside it in its item. Only
// the items that hold a generated package gather their originals' products (read in place: the
// originals' lists are not written here).
void merge_generated_copy_products(std::vector<LibraryCopyRow>& rows) {
  // Item -> its place in `originals`; a flat table, as every original copy asks it once.
  core::StringIndex<std::uint32_t> items;
  std::vector<std::vector<const std::string*>> originals;  // by place: the originals' products
  for (const LibraryCopyRow& row : rows) {
    if (row.copy.role() != CopyRole::GeneratedVpm) continue;
    if (items.try_emplace(row.copy.warehouse_item_id(), static_cast<std::uint32_t>(originals.size())).second) {
      originals.emplace_back();
    }
  }
  if (originals.empty()) return;
  // An item's copies mostly follow one another: the item before is not searched again.
  std::optional<std::string_view> last_item;
  std::vector<const std::string*>* last_originals = nullptr;
  for (const LibraryCopyRow& row : rows) {
    if (row.copy.role() != CopyRole::Original) continue;
    const std::string_view item = row.copy.warehouse_item_id();
    if (item != last_item) {
      const auto found = items.find(item);
      last_item = item;
      last_originals = found == items.end() ? nullptr : &originals[found->second];
    }
    if (last_originals == nullptr) continue;
    for (const std::string& id : row.product_ids) last_originals->push_back(&id);
  }
  for (LibraryCopyRow& row : rows) {
    if (row.copy.role() != CopyRole::GeneratedVpm) continue;
    for (const std::string* id : originals[items.find(row.copy.warehouse_item_id())->second]) {
      row.product_ids.push_back(*id);
    }
    std::sort(row.product_ids.begin(), row.product_ids.end());
    row.product_ids.erase(std::unique(row.product_ids.begin(), row.product_ids.end()), row.product_ids.end());
  }
}

BdlResult<std::uint64_t> record_ordered_at_in_transaction(
    core::Connection& db, const std::vector<LibraryOrderTime>& times) {
  TELVO_TRY(core::Transaction transaction,
            core::Transaction::begin(db, core::TransactionKind::Deferred));
  TELVO_TRY(core::Statement statement,
            db.prepare_cached("INSERT INTO bdl_meta (key, value) SELECT ?1, ?2 WHERE EXISTS "
                              "(SELECT 1 FROM product_library_memberships WHERE product_id = ?3) "
                              "ON CONFLICT(key) DO UPDATE SET value = MAX(value, excluded.value)"));
  std::uint64_t written = 0;
  for (const LibraryOrderTime& time : times) {
    const std::string key = std::string(kOrderedAtPrefix) + time.product_id;
    statement.reset();
    TELVO_TRY_VOID(statement.bind_all(key, time.ordered_at, time.product_id));
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Row) return unexpected(BdlError::database("Execute returned results"));
    written += static_cast<std::uint64_t>(db.changes());
  }
  TELVO_TRY_VOID(transaction.commit());
  return written;
}

}  // namespace

BdlResult<std::unordered_map<std::int64_t, std::string>> list_downloadable_products(
    BdlStore& store) {
  std::unordered_map<std::int64_t, std::string> products;
  TELVO_TRY_VOID(for_each_row(store,
                              // No ORDER BY: the map keeps no order, and the ids are unique.
                              "SELECT downloadable_id,product_id FROM product_downloadables",
                              {}, [&](const core::Statement& s) -> BdlResult<void> {
                                TELVO_TRY(std::int64_t id, s.read_int64(0));
                                TELVO_TRY(products[id], s.read_text(1));
                                return {};
                              }));
  return products;
}

const DownloadableProduct* find_downloadable_product(std::span<const DownloadableProduct> sorted,
                                                     std::int64_t downloadable_id) {
  const auto found = std::ranges::lower_bound(sorted, downloadable_id, {}, &DownloadableProduct::downloadable_id);
  if (found == sorted.end() || found->downloadable_id != downloadable_id) return nullptr;
  return &*found;
}

BdlResult<std::unordered_map<std::string, std::string>> list_library_ordered_at(BdlStore& store) {
  std::unordered_map<std::string, std::string> times;
  TELVO_TRY_VOID(
      for_each_row(store, "SELECT key, value FROM bdl_meta WHERE key LIKE 'library_ordered_at:%'",
                   {}, [&](const core::Statement& s) -> BdlResult<void> {
                     TELVO_TRY(std::string key, s.read_text(0));
                     TELVO_TRY(std::string value, s.read_text(1));
                     // LIKE ignores case and reads "_" as a wildcard: only the exact prefix counts.
                     if (!std::string_view(key).starts_with(kOrderedAtPrefix)) return {};
                     times[key.substr(kOrderedAtPrefix.size())] = std::move(value);
                     return {};
                   }));
  return times;
}

BdlResult<std::uint64_t> record_library_ordered_at(BdlStore& store,
                                                   const std::vector<LibraryOrderTime>& times) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return record_ordered_at_in_transaction(*db, times);
}

BdlResult<std::vector<LibraryCopyRow>> list_library_copies(BdlStore& store) {
  std::vector<LibraryCopyRow> rows;
  std::vector<std::size_t> order;  // by creation
  {
    TELVO_TRY(LockedConnection db, lock_store(store));
    TELVO_TRY(order, read_library_copy_rows(*db, rows));
  }
  core::move_into_order(rows, std::move(order));
  merge_generated_copy_products(rows);
  return rows;
}

namespace {

// The digests that more than one copy holds, ascending: the digest index walked in its order,
// each entry beside the one before. SQLite's GROUP BY over the same index copies every key it
// groups and costs about five times the walk.
BdlResult<std::vector<std::string>> list_shared_digests(core::Connection& db) {
  std::vector<std::string> shared;
  std::string previous;
  bool any = false;
  TELVO_TRY_VOID(for_each_locked_row(
      db, "SELECT artifact_sha256 FROM artifact_copies ORDER BY artifact_sha256",
      [&](const core::Statement& s) -> BdlResult<void> {
        TELVO_TRY(const std::string_view digest, s.read_text_view(0));
        if (any && digest == previous) {
          if (shared.empty() || shared.back() != digest) shared.emplace_back(digest);
          return {};
        }
        previous.assign(digest);
        any = true;
        return {};
      }));
  return shared;
}

}  // namespace

BdlResult<std::vector<LibraryCopyRow>> list_original_copies_sharing_content(BdlStore& store) {
  // Each joined row gives what the evidence tables say of its copy: a member's parent is a copy
  // with its artifact row, as the listing of every copy finds it; an expansion counts for the
  // content it was made from only.
  static constexpr std::string_view kSharedContentCopies =
      "WITH shared AS (SELECT value AS artifact_sha256 FROM json_each(?1)) "
      "SELECT c.copy_id, c.warehouse_item_id, c.artifact_sha256, c.relative_path, c.stored_path, c.role, "
      "c.created_at, a.size_bytes, f.downloadable_id, "
      "EXISTS (SELECT 1 FROM superseded_generated_copies s WHERE s.copy_id = c.copy_id), pf.downloadable_id, "
      "COALESCE(p.artifact_sha256 = m.parent_sha256, 0), e.state "
      "FROM shared JOIN artifact_copies c ON c.artifact_sha256 = shared.artifact_sha256 "
      "JOIN local_artifacts a ON a.artifact_sha256 = c.artifact_sha256 "
      "LEFT JOIN managed_library_files f ON f.copy_id = c.copy_id "
      "LEFT JOIN archive_members m ON m.copy_id = c.copy_id "
      "LEFT JOIN artifact_copies p ON p.copy_id = m.parent_copy_id "
      "AND EXISTS (SELECT 1 FROM local_artifacts pa WHERE pa.artifact_sha256 = p.artifact_sha256) "
      "LEFT JOIN managed_library_files pf ON pf.copy_id = p.copy_id "
      "LEFT JOIN archive_expansions e ON e.parent_copy_id = c.copy_id AND e.parent_sha256 = c.artifact_sha256 "
      "ORDER BY c.created_at, c.copy_id";
  std::vector<LibraryCopyRow> rows;
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(const std::vector<std::string> shared_digests, list_shared_digests(*db));
  if (shared_digests.empty()) return rows;
  const std::string shared = encode_json_string_list(shared_digests);
  TELVO_TRY_VOID(for_each_locked_row(*db, kSharedContentCopies, [&](const core::Statement& s) -> BdlResult<void> {
    TELVO_TRY(PackedCopy copy, read_packed_copy_columns(s, 0, "copy_role"));
    if (copy.role() != CopyRole::Original) return {};
    LibraryCopyRow& row = rows.emplace_back();
    row.copy = std::move(copy);
    TELVO_TRY(const std::int64_t size, s.read_int64(7));
    TELVO_TRY(row.size_bytes, convert_stored_size(size, "size_bytes"));
    TELVO_TRY(row.managed_downloadable_id, s.read_optional_int64(8));
    TELVO_TRY(const std::int64_t superseded, s.read_int64(9));
    row.superseded = superseded != 0;
    TELVO_TRY(row.archive_parent_downloadable_id, s.read_optional_int64(10));
    TELVO_TRY(const std::int64_t current, s.read_int64(11));
    row.archive_member_current = current != 0;
    TELVO_TRY(row.expansion_state, s.read_optional_text(12));
    return {};
  }, {core::SqlValue(std::string_view(shared))}));
  // An original's products are those mapped to its own content.
  for (LibraryCopyRow& row : rows) {
    TELVO_TRY_VOID(for_each_locked_row(
        *db, "SELECT product_id FROM artifact_mappings WHERE artifact_sha256 = ?1 ORDER BY product_id",
        [&](const core::Statement& s) -> BdlResult<void> {
          TELVO_TRY(std::string product, s.read_text(0));
          row.product_ids.push_back(std::move(product));
          return {};
        },
        {core::SqlValue(row.copy.artifact_sha256())}));
  }
  return rows;
}

std::string_view LibraryCopyView::stored_path(std::string& buffer) const {
  const std::string_view tail = text(stored_path_ends_in_relative_path ? kRelativePath : kStoredPath);
  if (shared == nullptr || shared->stored_head.empty()) return tail;
  buffer.assign(shared->stored_head);
  buffer.append(tail);
  return buffer;
}

LibraryCopyViews copy_views(std::span<const LibraryCopyRow> rows) {
  LibraryCopyViews out;
  std::size_t products = 0;
  for (const LibraryCopyRow& row : rows) products += row.product_ids.size();
  out.product_ids.reserve(products);
  for (const LibraryCopyRow& row : rows) {
    for (const std::string& id : row.product_ids) out.product_ids.emplace_back(id);
  }
  out.views.reserve(rows.size());
  std::size_t next = 0;
  for (const LibraryCopyRow& row : rows) {
    LibraryCopyView& view = out.views.emplace_back();
    view.texts = row.copy.text_data();
    for (std::size_t t = 0; t < kCopyTexts; ++t) {
      view.ends[t] = static_cast<std::uint32_t>(row.copy.text_end(t));
    }
    view.role = row.copy.role();
    view.superseded = row.superseded;
    view.archive_member_current = row.archive_member_current;
    view.expanded = row.expansion_state == "expanded";
    view.size_bytes = row.size_bytes;
    view.set_managed_downloadable_id(row.managed_downloadable_id);
    view.set_archive_parent_downloadable_id(row.archive_parent_downloadable_id);
    view.product_ids = std::span<const std::string_view>(out.product_ids).subspan(next, row.product_ids.size());
    next += row.product_ids.size();
  }
  return out;
}

std::vector<WarehouseArtifactRef> card_artifacts(std::span<const LibraryCopyView* const> copies) {
  std::vector<WarehouseArtifactRef> artifacts;
  artifacts.reserve(copies.size());
  for (const LibraryCopyView* copy : copies) {
    artifacts.push_back({std::string(copy->relative_path()), std::string(copy->artifact_sha256()),
                         copy->artifact_state.value_or(ArtifactState::Pending), copy->size_bytes, copy->role});
  }
  // Bytewise, as SQLite orders text.
  std::sort(artifacts.begin(), artifacts.end(), [](const WarehouseArtifactRef& a, const WarehouseArtifactRef& b) {
    return a.relative_path < b.relative_path;
  });
  return artifacts;
}

BdlResult<void> read_product_library_memberships(BdlStore& store, const ProductRowSink<ProductMembership>& each) {
  return for_each_row(store,
                      "SELECT product_id,library_type,first_seen_at FROM product_library_memberships "
                      "ORDER BY product_id,library_type",
                      {}, [&](const core::Statement& s) -> BdlResult<void> {
                        TELVO_TRY(const std::string_view id, s.read_text_view(0));
                        ProductMembership membership;
                        TELVO_TRY(membership.library_type, s.read_text(1));
                        TELVO_TRY(membership.first_seen_at, s.read_text(2));
                        each(id, std::move(membership));
                        return {};
                      });
}

void keep_earliest_first_seen(std::optional<std::string>& earliest, std::string&& seen) {
  if (!earliest || seen < *earliest) earliest = std::move(seen);
}

BdlResult<std::vector<std::string>> list_product_library_types(BdlStore& store,
                                                               std::string_view product_id) {
  std::vector<std::string> types;
  TELVO_TRY_VOID(
      for_each_row(store,
                   "SELECT library_type FROM product_library_memberships WHERE product_id=?1 "
                   "ORDER BY library_type",
                   {product_id}, [&](const core::Statement& s) -> BdlResult<void> {
                     TELVO_TRY(std::string type, s.read_text(0));
                     types.push_back(std::move(type));
                     return {};
                   }));
  return types;
}

BdlResult<void> upsert_product_description_links(BdlStore& store, std::string_view product_id,
                                                 const std::vector<std::string>& target_ids,
                                                 std::string_view content_hash,
                                                 std::string_view observed_at) {
  const std::string targets = encode_json_string_list(target_ids);
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY_VOID(db->run(
      "INSERT INTO product_description_links (product_id, target_ids, content_hash, observed_at) "
      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(product_id) DO UPDATE SET "
      "target_ids=excluded.target_ids,content_hash=excluded.content_hash,"
      "observed_at=excluded.observed_at",
      product_id, targets, content_hash, observed_at));
  return {};
}

BdlResult<std::unordered_map<std::string, std::vector<std::string>>> list_product_description_links(
    BdlStore& store) {
  std::unordered_map<std::string, std::vector<std::string>> links;
  TELVO_TRY_VOID(for_each_row(store, "SELECT product_id,target_ids FROM product_description_links",
                              {}, [&](const core::Statement& s) -> BdlResult<void> {
                                TELVO_TRY(std::string id, s.read_text(0));
                                TELVO_TRY(std::string text, s.read_text(1));
                                auto targets = parse_json_string_list(text);
                                if (!targets) return unexpected(json_error(targets.error()));
                                links[std::move(id)] = std::move(*targets);
                                return {};
                              }));
  return links;
}

}  // namespace telvo::bdl_store

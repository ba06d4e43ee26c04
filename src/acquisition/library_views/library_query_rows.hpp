// The rows of the library query: one product row for every catalog product with library
// memberships or stored copies attributed to it, then one local row for every warehouse entry
// listing only its copies attributed to no product. Reads the library database, the download
// batches and the file system (presence) afresh for every query and keeps nothing after it;
// writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "acquisition/library_views/copy_presence.hpp"
#include "acquisition/library_views/library_checks.hpp"
#include "acquisition/library_views/library_query_filters.hpp"
#include "acquisition/records/reconcile_records.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/library_listing.hpp"
#include "bdl_store/warehouse_values.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::acquisition {

class TermsEvaluator;

// What the library query reads. The download batches come through a function so that this side
// does not depend on the download service (it lists every batch, newest first; a code text on
// failure).
struct LibraryQuerySources {
  bdl_store::BdlStore* library = nullptr;
  std::filesystem::path warehouse_root;
  bdl_store::ArtifactMode default_mode = bdl_store::ArtifactMode::UseOriginalUnitypackage;
  // The library checks lock over the proof map.
  LibraryChecks* checks = nullptr;
  // Loads the proofs of earlier processes into `checks` before their first read (none: nothing
  // to load; a code text on failure).
  std::function<Result<void, std::string>()> load_proofs;
  std::function<Result<std::vector<json::Value>, std::string>()> list_download_batches;
  // None: the stored-terms stand-in over `library`.
  TermsEvaluator* terms = nullptr;
};

struct LibraryRows {
  json::Array rows;  // product rows by product id, then local rows by entry id
  LinkingProducts linking_products;  // only with a description-link filter
  // By row: a product row's earliest membership first-seen text ("0.3" only; none for local rows).
  std::vector<std::optional<std::string>> first_seen;
};

// "store_failed" when a read fails; a poisoned library checks lock ends the process.
Result<LibraryRows, std::string> build_library_rows(const LibraryQuerySources& sources, bool with_dates,
                                                    const std::optional<std::string>& description_links_to);

// What the key rows carry of each row's stored copies: their number only, or the whole storage
// summary when a test or sort order reads it from every row. Every copy's presence is checked
// once per query either way.
enum class KeyRowStorage : std::uint8_t { count_only, summary };

// One query's rows gathered once, written lazily: the key rows hold only the values that the
// filters, the category facet, the sort orders and the product dates read (the same values as
// the full rows, pointing into the plan) and their row number, and full rows are written for the
// row numbers asked, so that a page costs full rows for that page only. Owned by one query on
// one thread; the key rows live no longer than the plan.
class LibraryRowPlan {
 public:
  static Result<LibraryRowPlan, std::string> gather(const LibraryQuerySources& sources, bool with_dates,
                                                    const std::optional<std::string>& description_links_to,
                                                    KeyRowStorage key_storage);
  LibraryRowPlan(LibraryRowPlan&&) noexcept;
  ~LibraryRowPlan();

  // Product rows by product id, then local rows by entry id.
  LibraryKeyRows key_rows();
  // The full rows of `row_numbers`, in that order; "store_failed" when the catalog summaries
  // they show cannot be read.
  Result<std::vector<json::Value>, std::string> full_rows(std::span<const std::size_t> row_numbers);
  std::size_t row_count() const;
  const LinkingProducts& linking_products() const;
  // By row number: a product row's earliest membership first-seen text (null: none, or a local
  // row); pointers into the plan.
  std::vector<const std::string_view*> first_seen() const;

 private:
  struct Gathered;
  explicit LibraryRowPlan(std::unique_ptr<Gathered> gathered);
  std::unique_ptr<Gathered> gathered_;
};

// The smallest of the texts that are not null, or null.
const std::string_view* earliest_timestamp_text(std::span<const std::string_view* const> texts);
// The summed sizes of the copies whose presence (`states[i]` of `copies[i]`) is "present".
std::uint64_t sum_present_copy_sizes(std::span<const bdl_store::LibraryCopyView* const> copies,
                                     std::span<const CopyPresence> states);

}  // namespace telvo::acquisition

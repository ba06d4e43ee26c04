#include "acquisition/records/booth_page_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::acquisition {


TELVO_JSON_RECORD(Search, "Search", refuse_unknown, field<&R::schema_version>("schemaVersion"),
                  field<&R::query>("query"), field<&R::source_url>("sourceUrl"),
                  field<&R::html>("html"))

TELVO_JSON_RECORD(OrdersPageRequest, "OrdersPageRequest", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"), field<&R::source_url>("sourceUrl"),
                  field<&R::html>("html"))

TELVO_JSON_ENUM(LibraryType, "bought", "gifts", "free_downloads")

TELVO_JSON_RECORD(RejectedItem, "RejectedItem", refuse_unknown, field<&R::index>("index").usize(),
                  field<&R::code>("code"), field<&R::reason>("reason"))

TELVO_JSON_RECORD(PageResult, "PageResult", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"), field<&R::source_url>("sourceUrl"),
                  field<&R::parsed_count>("parsedCount").usize(),
                  field<&R::upserted_count>("upsertedCount").usize(),
                  field<&R::rejected_items>("rejectedItems"),
                  field<&R::next_page_url>("nextPageUrl"),
                  field<&R::cancellation_requested>("cancellationRequested"))

TELVO_JSON_RECORD(Receipt, "Receipt", refuse_unknown, field<&R::library_type>("libraryType"),
                  field<&R::source_url>("sourceUrl"), field<&R::page_hash>("pageHash"),
                  field<&R::result>("result"))

TELVO_JSON_RECORD(LibrarySyncCheckpoint, "Checkpoint", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"), field<&R::operation>("operation"),
                  field<&R::run_id>("runId"), field<&R::library_types>("libraryTypes"),
                  field<&R::receipts>("receipts"))

std::string_view library_type_name(LibraryType type) { return json::enum_name(type); }

std::vector<LibraryType> collect_completed_library_types(const std::vector<Receipt>& receipts) {
  std::vector<LibraryType> out;
  for (const Receipt& receipt : receipts) {
    if (!receipt.result.next_page_url) out.push_back(receipt.library_type);
  }
  return out;
}

}  // namespace telvo::acquisition

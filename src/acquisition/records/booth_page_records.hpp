// Records of the BOOTH page requests and the library sync checkpoint: the `Search` and
// `OrdersPageRequest` parameter documents (read only), and the `LibrarySyncCheckpoint` kept as
// the payload of a sync run's task events, with its receipts, page results, rejected items and
// library types. Readers accept the object form or the array form and refuse unknown keys.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::acquisition {

struct Search {
  std::string schema_version;
  std::string query;
  std::string source_url;
  std::string html;
};
TELVO_JSON_DECLARE_RECORD(Search);

struct OrdersPageRequest {
  std::string schema_version;
  std::string source_url;
  std::string html;
};
TELVO_JSON_DECLARE_RECORD(OrdersPageRequest);

enum class LibraryType : std::uint8_t { Bought, Gifts, FreeDownloads };
TELVO_JSON_DECLARE_ENUM(LibraryType);

// "bought", "gifts", "free_downloads".
std::string_view library_type_name(LibraryType type);

// `index` here and the two counts of PageResult are sizes: their readers say "usize" in messages.
struct RejectedItem {
  std::uint64_t index = 0;
  std::string code;
  std::string reason;
  friend bool operator==(const RejectedItem&, const RejectedItem&) = default;
};
TELVO_JSON_DECLARE_RECORD(RejectedItem);

struct PageResult {
  std::string schema_version;
  std::string source_url;
  std::uint64_t parsed_count = 0;
  std::uint64_t upserted_count = 0;
  std::vector<RejectedItem> rejected_items;
  std::optional<std::string> next_page_url;
  bool cancellation_requested = false;
  friend bool operator==(const PageResult&, const PageResult&) = default;
};
TELVO_JSON_DECLARE_RECORD(PageResult);

struct Receipt {
  LibraryType library_type = LibraryType::Bought;
  std::string source_url;
  std::string page_hash;
  PageResult result;
  friend bool operator==(const Receipt&, const Receipt&) = default;
};
TELVO_JSON_DECLARE_RECORD(Receipt);

struct LibrarySyncCheckpoint {
  std::string schema_version;
  std::string operation;
  std::string run_id;
  std::vector<LibraryType> library_types;
  std::vector<Receipt> receipts;
  friend bool operator==(const LibrarySyncCheckpoint&, const LibrarySyncCheckpoint&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibrarySyncCheckpoint);

// The library type of every receipt whose result has no next page, in receipt order, repeats
// kept.
std::vector<LibraryType> collect_completed_library_types(const std::vector<Receipt>& receipts);

}  // namespace telvo::acquisition

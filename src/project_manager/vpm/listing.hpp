// Repository listings, their cache documents and the remote fetch.
//
// A listing is one JSON object {id?, name?, url?, packages: {name: {versions: {ver: manifest}}}}.
// Version entries that are not package manifests are skipped; the rest keep listing order.
// A cache document is {"repo": listing, "headers"?: {...}, "telvoCache"?: {"etag": text}}; the
// parser refuses a bare listing. Documents are written indented, with a final newline, through a
// temporary file and a rename.
//
// Pure functions apart from the fetch (the caller's HTTP client) and the file helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "platform/http/http_client.hpp"
#include "project_manager/vpm/manifest.hpp"
#include "project_manager/vpm/vpm_error.hpp"

namespace telvo::project_manager::vpm {

inline constexpr std::string_view kCacheMetaKey = "telvoCache";
inline constexpr std::uint64_t kMaxListingBytes = 64ull << 20;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Listing {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::vector<PackageManifest> versions;  // every version of every package, in listing order
  json::Object raw;
};

Result<Listing, VpmError> parse_listing(json::Value value);
// Exactly one JSON object with nothing but white space after it (a leading byte-order mark is
// skipped, as json::parse_published_json does).
Result<Listing, VpmError> parse_listing_text(std::string_view bytes);

struct CacheDocument {
  Listing listing;
  HeaderList headers;
  std::optional<std::string> etag;  // only a non-empty text counts
};

Result<CacheDocument, VpmError> parse_cache_document(std::string_view bytes);
// Whether the file at `path` (a cache document or a local repository file) reads as one JSON
// object; never fails.
bool is_repo_cache_readable(const std::string& path);
// The library's cache writer: {"repo": ..., "headers" when not empty}.
json::Object cache_document_object(const json::Object& listing, const HeaderList& headers);
// The written form: the object (plus the metadata member when there is a tag), two-space
// indentation and a final newline.
std::string cache_document_text(const json::Object& listing, const HeaderList& headers,
                                const std::optional<std::string>& etag);
// The file is replaced through a temporary file; its folder is created first.
Result<void, VpmError> write_file_replacing(const std::filesystem::path& path, std::string_view text);

struct FetchedListing {
  Listing listing;
  std::optional<std::string> etag;
};

// Request of the remote fetch: If-None-Match only with a tag.
platform::http::HttpRequest listing_request(const std::string& url, const HeaderList& headers,
                                            const std::optional<std::string>& etag,
                                            const platform::http::HttpLimits& limits);
// Reads the answer of listing_request: nullopt (unchanged) only for 304 after a tag was sent.
Result<std::optional<FetchedListing>, VpmError> read_listing_answer(
    Result<platform::http::HttpResponse, platform::http::HttpError> answer, bool sent_tag);

Result<std::optional<FetchedListing>, VpmError> fetch_listing(platform::http::HttpClient& client,
                                                              const std::string& url,
                                                              const HeaderList& headers,
                                                              const std::optional<std::string>& etag,
                                                              const platform::http::HttpLimits& limits);

}  // namespace telvo::project_manager::vpm

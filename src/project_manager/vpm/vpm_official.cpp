// The official repository cache (`Repos/vrc-official.json`) and the SDK source record.
#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/listing.hpp"
#include "project_manager/vpm/vpm_errors.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kOfficialId = "com.vrchat.repos.official";
constexpr std::uint64_t kMetadataBudget = 2'097'152;

bool accepted(const vpm::Listing& listing) {
  if (listing.id != std::string(kOfficialId)) return false;
  return std::any_of(listing.versions.begin(), listing.versions.end(),
                     [](const vpm::PackageManifest& m) { return m.name == "com.vrchat.avatars"; });
}

Result<std::string, core::AppErrorV1> fetch_official_sdk_feed(platform::http::HttpClient& client,
                                                              const std::string& url,
                                                              platform::http::HttpLimits limits) {
  limits.total = 30s;
  limits.max_body = kMetadataBudget;
  platform::http::HttpRequest req;
  req.url = url;
  req.limits = limits;
  auto got = client.get(req);
  if (!got) {
    if (got.error().kind == platform::http::HttpErrorKind::TooLarge)
      return unexpected(repo_fetch_failed_error("official SDK feed exceeds the metadata budget"));
    return unexpected(repo_fetch_failed_error("loading SDK metadata: " + got.error().display()));
  }
  if (got->status >= 400 && got->status <= 599)
    return unexpected(repo_fetch_failed_error("HTTP status " + std::to_string(got->status) + " for url (" + url + ")"));
  return std::move(got->body);
}

// Creates or truncates the file in place and flushes it (the cache's pending file is renamed
// later, so it is on the disk before the rename).
Result<void, core::AppErrorV1> write_plain(const fs::path& path, std::string_view text) {
  if (!core::write_file_flushed(path, text)) return unexpected(repo_fetch_failed_error("writing " + core::path_utf8_lossy(path) + " failed"));
  return {};
}

}  // namespace

Result<void, core::AppErrorV1> check_official_repository(const InProcessPackageBackend& backend) {
  const fs::path home = backend.fields().home;
  const fs::path cache = home / "Repos" / "vrc-official.json";
  if (auto bytes = core::read_file(cache, vpm::kMaxListingBytes))
    if (auto doc = vpm::parse_cache_document(*bytes); doc && accepted(doc->listing)) return {};

  const std::string& url = backend.fields().options.sdk_index_url;
  TELVO_TRY(auto body, fetch_official_sdk_feed(*backend.fields().client, url, backend.fields().listing_limits));
  auto listing = vpm::parse_listing_text(body);
  if (!listing) return unexpected(repo_fetch_failed_error(listing.error().display()));
  if (!accepted(*listing)) return unexpected(repo_fetch_failed_error("official SDK feed identity/package set does not match"));
  if (auto made = core::ensure_directories_flushed(cache.parent_path()); !made)
    return unexpected(repo_fetch_failed_error(made.error().to_string()));
  const std::string text = json::to_pretty_string(vpm::cache_document_object(listing->raw, {}));
  fs::path pending = cache;
  pending.replace_extension("pending");
  TELVO_TRY_VOID(write_plain(pending, text));
  if (auto moved = core::replace_file(pending, cache); !moved)
    return unexpected(repo_fetch_failed_error(moved.error().to_string()));
  json::Object record;
  record.set("schemaVersion", "0.1");
  record.set("fetchedFrom", url);
  record.set("repositoryId", std::string(kOfficialId));
  return write_plain(home / "telvo-sdk-source.json", json::to_compact_string(record));
}

}  // namespace telvo::project_manager

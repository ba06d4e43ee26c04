#include "project_manager/vpm/listing.hpp"

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"

namespace telvo::project_manager::vpm {
namespace {

std::optional<std::string> text(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Header values as the HTTP stack hands them on: visible ASCII, space and tab only.
bool is_header_text(std::string_view s) {
  for (unsigned char c : s)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

}  // namespace

Result<Listing, VpmError> parse_listing(json::Value value) {
  if (!value.is_object()) return unexpected(VpmError{"repository listing is not a JSON object"});
  json::Object& o = value.as_object();
  Listing l;
  l.id = text(o, "id");
  l.name = text(o, "name");
  l.url = text(o, "url");
  const json::Value* packages = o.find("packages");
  if (packages != nullptr && !packages->is_object())
    return unexpected(VpmError{"repository listing member packages is not an object"});
  if (packages != nullptr) {
    for (const auto& pkg : packages->as_object()) {
      const json::Value* versions = pkg.value.get("versions");
      if (versions == nullptr || !versions->is_object()) continue;
      for (const auto& ver : versions->as_object()) {
        auto manifest = parse_package_manifest(ver.value);
        if (manifest) l.versions.push_back(std::move(*manifest));
      }
    }
  }
  l.raw = std::move(o);  // the parsed tree itself: a listing can be large
  return l;
}

Result<Listing, VpmError> parse_listing_text(std::string_view bytes) {
  auto value = json::parse_published_json(bytes);
  if (!value) return unexpected(VpmError{"repository listing: " + value.error().to_string()});
  return parse_listing(std::move(*value));
}

Result<CacheDocument, VpmError> parse_cache_document(std::string_view bytes) {
  auto value = json::parse_published_json(bytes);
  if (!value) return unexpected(VpmError{"repository cache: " + value.error().to_string()});
  if (!value->is_object()) return unexpected(VpmError{"repository cache is not a JSON object"});
  json::Value* repo = value->as_object().find("repo");
  if (repo == nullptr) return unexpected(VpmError{"repository cache has no repo member"});
  CacheDocument doc;
  TELVO_TRY(doc.listing, parse_listing(std::move(*repo)));
  if (const json::Value* h = value->get("headers"); h != nullptr && h->is_object())
    for (const auto& m : h->as_object())
      if (m.value.is_string()) doc.headers.emplace_back(m.key, m.value.as_string());
  if (const json::Value* meta = value->get(kCacheMetaKey); meta != nullptr)
    if (const json::Value* tag = meta->get("etag"); tag != nullptr && tag->is_string() && !tag->as_string().empty())
      doc.etag = tag->as_string();
  return doc;
}

bool is_repo_cache_readable(const std::string& path) {
  auto bytes = core::read_file(core::path_from_utf8(path), kMaxListingBytes);
  if (!bytes) return false;
  auto value = json::parse_published_json(*bytes);
  return value && value->is_object();
}

json::Object cache_document_object(const json::Object& listing, const HeaderList& headers) {
  json::Object doc;
  doc.set("repo", listing);
  if (!headers.empty()) {
    json::Object h;
    for (const auto& [k, v] : headers) h.set(k, v);
    doc.set("headers", std::move(h));
  }
  return doc;
}

std::string cache_document_text(const json::Object& listing, const HeaderList& headers,
                                const std::optional<std::string>& etag) {
  json::Object doc = cache_document_object(listing, headers);
  if (etag) {
    json::Object meta;
    meta.set("etag", *etag);
    doc.set(std::string(kCacheMetaKey), std::move(meta));
  }
  return json::to_pretty_string(doc) + "\n";
}

Result<void, VpmError> write_file_replacing(const std::filesystem::path& path, std::string_view text) {
  if (auto made = core::ensure_directories_flushed(path.parent_path()); !made)
    return unexpected(VpmError{"creating " + core::path_utf8_lossy(path.parent_path()) + ": " + made.error().to_string()});
  if (auto written = core::write_file_atomic(path, text); !written)
    return unexpected(VpmError{"writing " + core::path_utf8_lossy(path) + ": " + written.error().to_string()});
  return {};
}

platform::http::HttpRequest listing_request(const std::string& url, const HeaderList& headers,
                                            const std::optional<std::string>& etag,
                                            const platform::http::HttpLimits& limits) {
  platform::http::HttpRequest req;
  req.url = url;
  for (const auto& [k, v] : headers) req.headers.push_back({k, v});
  if (etag && !etag->empty()) req.if_none_match = etag;
  req.limits = limits;
  return req;
}

Result<std::optional<FetchedListing>, VpmError> read_listing_answer(
    Result<platform::http::HttpResponse, platform::http::HttpError> answer, bool sent_tag) {
  if (!answer) return unexpected(VpmError{answer.error().display()});
  if (answer->status == 304 && sent_tag) return std::optional<FetchedListing>();
  if (answer->status < 200 || answer->status > 299)
    return unexpected(VpmError{"GET " + answer->url + ": server answered HTTP " + std::to_string(answer->status)});
  FetchedListing fetched;
  TELVO_TRY(fetched.listing, parse_listing_text(answer->body));
  if (auto tag = answer->header("ETag"); tag && is_header_text(*tag)) fetched.etag = std::string(*tag);
  return std::optional<FetchedListing>(std::move(fetched));
}

Result<std::optional<FetchedListing>, VpmError> fetch_listing(platform::http::HttpClient& client,
                                                              const std::string& url,
                                                              const HeaderList& headers,
                                                              const std::optional<std::string>& etag,
                                                              const platform::http::HttpLimits& limits) {
  auto req = listing_request(url, headers, etag, limits);
  return read_listing_answer(client.get(req), req.if_none_match.has_value());
}

}  // namespace telvo::project_manager::vpm

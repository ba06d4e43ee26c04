#include "project_manager/vpm/collection.hpp"

#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "project_manager/vpm/listing.hpp"

namespace telvo::project_manager::vpm {
namespace {

namespace http = platform::http;

// One repository the collection wants, in collection order.
struct Wanted {
  std::optional<std::string> url;  // fetched when set
  std::filesystem::path cache_path;
  HeaderList headers;
  bool bare_listing_allowed = false;  // local repository files
};

std::vector<Wanted> wanted_repos(const CollectionLoad& load) {
  std::vector<Wanted> out;
  const auto repos = load.home / "Repos";
  if (!load.settings->ignore_official_repository)
    out.push_back({load.endpoints.official_url, repos / core::path_from_utf8(kOfficialCacheName), {}, false});
  if (!load.settings->ignore_curated_repository)
    out.push_back({load.endpoints.curated_url, repos / core::path_from_utf8(kCuratedCacheName), {}, false});
  for (const auto& r : load.settings->user_repos) {
    Wanted w{r.url, core::path_from_utf8(r.local_path), r.headers, !r.url.has_value()};
    out.push_back(std::move(w));
  }
  return out;
}

// The cached listing; its file's bytes into `text` when given.
std::optional<CacheDocument> read_cached(const Wanted& w, std::string* text = nullptr) {
  auto bytes = core::read_file(w.cache_path, kMaxListingBytes);
  if (!bytes) return std::nullopt;
  if (text != nullptr) *text = *bytes;
  if (auto doc = parse_cache_document(*bytes)) return std::move(*doc);
  if (w.bare_listing_allowed)
    if (auto listing = parse_listing_text(*bytes)) return CacheDocument{std::move(*listing), {}, {}};
  return std::nullopt;
}

RepoSource source_of(Listing listing) {
  return RepoSource{std::move(listing.id), std::move(listing.name), std::move(listing.url),
                    std::move(listing.versions)};
}

void load_local_packages(const CollectionLoad& load, PackageCollection& out) {
  for (const auto& folder : load.settings->user_package_folders) {
    auto manifest = read_package_manifest(core::path_from_utf8(folder) / "package.json");
    if (manifest && *manifest) {
      (*manifest)->local_folder = core::path_from_utf8(folder);
      out.local_packages.push_back(std::move(**manifest));
    }
  }
}

bool sdk_package(std::string_view name) {
  return name == "com.vrchat.base" || name == "com.vrchat.worlds" || name == "com.vrchat.avatars";
}

}  // namespace

std::vector<const PackageManifest*> PackageCollection::versions_of(std::string_view name) const {
  std::vector<const PackageManifest*> out;
  for (const auto& repo : repos)
    for (const auto& v : repo.versions)
      if (v.name == name) out.push_back(&v);
  return out;
}

const PackageManifest* PackageCollection::local_package(std::string_view name) const {
  const PackageManifest* found = nullptr;
  for (const auto& p : local_packages)
    if (p.name == name) found = &p;
  return found;
}

const PackageManifest* PackageCollection::newest(std::string_view name, bool prerelease,
                                                 const std::optional<UnityMajorMinor>& unity) const {
  auto candidates = versions_of(name);
  if (const PackageManifest* local = local_package(name)) candidates.push_back(local);
  const PackageManifest* best = nullptr;
  for (const PackageManifest* m : candidates) {
    if (m->yanked || (!prerelease && m->version.is_prerelease()) || !is_unity_compatible(*m, unity)) continue;
    if (best == nullptr || compare_versions(m->version, best->version) > 0) best = m;
  }
  return best;
}

bool is_unity_compatible(const PackageManifest& m, const std::optional<UnityMajorMinor>& unity) {
  if (!unity) return true;
  const Version& v = m.version;
  if (sdk_package(m.name)) {
    if (v.major == 3 && v.minor < 5) return unity->major == 2019;
    if (m.unity) return unity->major == m.unity->major && unity->minor == m.unity->minor;
    return true;
  }
  if (m.name == "com.vrchat.core.vpm-resolver" && v.major == 0 && v.minor == 1 && v.patch < 27)
    return unity->major == 2019;
  return !m.unity || !(*unity < *m.unity);
}

const PackageManifest* latest_in(const std::vector<const PackageManifest*>& versions, bool prerelease) {
  const PackageManifest* best = nullptr;
  for (const PackageManifest* m : versions) {
    if (m->yanked || (!prerelease && m->version.is_prerelease())) continue;
    if (best == nullptr || compare_versions(m->version, best->version) > 0) best = m;
  }
  return best;
}

Result<PackageCollection, VpmError> load_collection_from_cache(const CollectionLoad& load) {
  PackageCollection out;
  for (const auto& w : wanted_repos(load))
    if (auto doc = read_cached(w)) out.repos.push_back(source_of(std::move(doc->listing)));
  load_local_packages(load, out);
  return out;
}

Result<PackageCollection, VpmError> load_collection_fetching(const CollectionLoad& load,
                                                             http::HttpClient& client,
                                                             const http::HttpLimits& limits) {
  auto wanted = wanted_repos(load);
  std::vector<std::optional<CacheDocument>> cached;
  std::vector<std::string> cached_text(wanted.size());
  std::vector<http::HttpRequest> requests;
  std::vector<std::size_t> request_of(wanted.size(), SIZE_MAX);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    cached.push_back(read_cached(wanted[i], &cached_text[i]));
    if (!wanted[i].url) continue;
    std::optional<std::string> tag = cached[i] ? cached[i]->etag : std::nullopt;
    request_of[i] = requests.size();
    requests.push_back(listing_request(*wanted[i].url, wanted[i].headers, tag, limits));
  }
  auto answers = client.get_all(requests);
  PackageCollection out;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (request_of[i] == SIZE_MAX) {
      if (cached[i]) out.repos.push_back(source_of(std::move(cached[i]->listing)));
      continue;
    }
    const auto& req = requests[request_of[i]];
    TELVO_TRY(auto fetched, read_listing_answer(std::move(answers[request_of[i]]), req.if_none_match.has_value()));
    if (!fetched) {  // unchanged
      out.repos.push_back(source_of(std::move(cached[i]->listing)));
      continue;
    }
    // A listing served again as it is cached (a server without ETag answers it whole each time)
    // leaves the cache file as it is, instead of writing and flushing the same bytes again.
    std::string text = cache_document_text(fetched->listing.raw, wanted[i].headers, fetched->etag);
    if (!cached[i] || text != cached_text[i]) TELVO_TRY_VOID(write_file_replacing(wanted[i].cache_path, text));
    out.repos.push_back(source_of(std::move(fetched->listing)));
  }
  load_local_packages(load, out);
  return out;
}

}  // namespace telvo::project_manager::vpm

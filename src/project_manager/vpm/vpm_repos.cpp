// Repository operations: listing with cache and enabled state, local and remote subscriptions,
// removal, enabling and disabling, the settings view and the cache refresh with entity tags.
#include <mutex>

#include "core/fnv1a.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/utf16.hpp"
#include "platform/http/whatwg_url.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/listing.hpp"
#include "project_manager/vpm/repo_state.hpp"
#include "project_manager/vpm/vpm_errors.hpp"

namespace telvo::project_manager {
namespace {

using core::AppErrorV1;

namespace fs = std::filesystem;
using vpm::UserRepo;
using vpm::VpmSettings;

constexpr std::string_view kLoadingIsolated = "loading isolated VPM settings";
constexpr std::string_view kSavingIsolated = "saving isolated VPM settings";

Result<VpmSettings, AppErrorV1> load_for_write(const fs::path& home) {
  auto s = vpm::load_settings(home);
  if (!s) return unexpected(build_vpm_repo_write_error(kLoadingIsolated, s.error().display()));
  return std::move(*s);
}

Result<void, AppErrorV1> save_for_write(const fs::path& home, const VpmSettings& s) {
  if (auto saved = vpm::save_settings(home, s); !saved)
    return unexpected(build_vpm_repo_write_error(kSavingIsolated, saved.error().display()));
  return {};
}

RepoInfoV01 repo_info_v01_from_setting(const UserRepo& r) {
  return RepoInfoV01{r.id, r.name, r.url, r.local_path, vpm::is_repo_cache_readable(r.local_path)};
}

std::vector<RepoInfoV02> collect_repo_info_v02(const std::vector<UserRepo>& repos, const DisabledSet& disabled) {
  std::vector<RepoInfoV02> rows;
  for (const auto& r : repos)
    rows.push_back(RepoInfoV02{r.id, r.name, r.url, r.local_path, vpm::is_repo_cache_readable(r.local_path),
                               !r.id || disabled.count(*r.id) == 0});
  return rows;
}

bool is_builtin_listing_id(const std::string& id, const VpmSettings& s) {
  return (id == "com.vrchat.repos.official" && !s.ignore_official_repository) ||
         (id == "com.vrchat.repos.curated" && !s.ignore_curated_repository);
}

}  // namespace

Result<void, AppErrorV1> forget_disabled_repo(const fs::path& home, const std::string& repo_id) {
  const auto path = repo_state_path(home);
  auto set = read_repo_state(path);
  if (!set) return unexpected(build_vpm_repo_write_error("reading the TELVO repository state file", set.error()));
  if (set->erase(repo_id) == 0) return {};
  if (auto written = write_repo_state(path, *set); !written)
    return unexpected(build_vpm_repo_write_error("writing the TELVO repository state file", written.error().to_string()));
  return {};
}

Result<std::vector<RepoInfoV02>, AppErrorV1> InProcessPackageBackend::list_vpm_repositories() const {
  auto s = vpm::load_settings(fields().home);
  if (!s) return unexpected(build_vpm_backend_unavailable_error("loading VPM settings", s.error().display()));
  auto disabled = read_repo_state(repo_state_path(fields().home));
  if (!disabled) return unexpected(repo_state_unavailable_error(disabled.error()));
  return collect_repo_info_v02(s->user_repos, *disabled);
}

Result<std::vector<RepoInfoV01>, AppErrorV1> InProcessPackageBackend::load_vpm_settings_view() const {
  auto s = vpm::load_settings(fields().home);
  if (!s) return unexpected(build_vpm_backend_unavailable_error("loading VPM settings", s.error().display()));
  std::vector<RepoInfoV01> rows;
  for (const auto& r : s->user_repos) rows.push_back(repo_info_v01_from_setting(r));
  return rows;
}

Result<void, AppErrorV1> InProcessPackageBackend::add_local_repo(const fs::path& folder, const std::string& name) const {
  std::error_code ec;
  const fs::path resolved = fs::canonical(folder, ec);
  if (ec) return unexpected(repo_invalid_error("local repository path does not resolve: " + ec.message()));
  if (!fs::is_directory(resolved, ec)) return unexpected(repo_invalid_error("local repository path is not a directory"));
  const fs::path repo_file = resolved / "repo.json";
  if (!fs::is_regular_file(repo_file, ec))
    return unexpected(repo_invalid_error("repo.json is missing in the local repository directory"));

  std::lock_guard lock(home_mutex());
  TELVO_TRY(auto settings, load_for_write(fields().home));
  for (const auto& r : settings.user_repos)
    if (vpm::paths_equal_by_components(core::path_from_utf8(r.local_path), repo_file))
      return unexpected(repo_invalid_error("a repository with this path is already subscribed"));
  UserRepo entry;
  entry.local_path = core::path_utf8_lossy(repo_file);
  entry.name = name;
  settings.user_repos.push_back(std::move(entry));
  TELVO_TRY_VOID(save_for_write(fields().home, settings));

  if (auto bytes = core::read_file(repo_file, vpm::kMaxListingBytes)) {
    auto value = json::parse_published_json(*bytes);
    if (value && value->is_object())
      if (const json::Value* id = value->get("id"); id != nullptr && id->is_string())
        TELVO_TRY_VOID(forget_disabled_repo(fields().home, id->as_string()));
  }
  return {};
}

Result<void, AppErrorV1> InProcessPackageBackend::add_remote_repo(const std::string& url, const std::string& name) const {
  auto normalized = platform::http::normalize_url(url);
  if (!normalized) return unexpected(repo_invalid_error("url does not parse: " + normalized.error()));
  const fs::path cache_path = fields().home / "Repos" / core::path_from_utf8(core::format_fnv1a64_hex(*normalized) + ".json");

  auto same_url = [&](const UserRepo& r) {
    if (!r.url) return false;
    auto other = platform::http::normalize_url(*r.url);
    return (other ? *other : *r.url) == *normalized;
  };
  auto subscribed = [&](const vpm::VpmSettings& settings) {
    return std::any_of(settings.user_repos.begin(), settings.user_repos.end(), same_url);
  };
  {
    TELVO_TRY(auto settings, load_for_write(fields().home));
    if (subscribed(settings)) return unexpected(repo_invalid_error("a repository with this url is already subscribed"));
  }
  // The fetch runs outside the settings lock: a slow server must not hold the repository
  // commands that need no network. The settings are read again under the lock to write them.
  auto fetched = vpm::fetch_listing(*fields().client, *normalized, {}, std::nullopt, fields().listing_limits);
  if (!fetched) return unexpected(repo_fetch_failed_error("fetching the remote repository manifest: " + fetched.error().display()));
  if (!*fetched) return unexpected(repo_fetch_failed_error("the remote manifest fetch returned no content"));
  const vpm::Listing& listing = (*fetched)->listing;

  std::lock_guard lock(home_mutex());
  TELVO_TRY(auto settings, load_for_write(fields().home));
  if (subscribed(settings)) return unexpected(repo_invalid_error("a repository with this url is already subscribed"));

  const bool refused =
      (*normalized == fields().options.endpoints.official_url && !settings.ignore_official_repository) ||
      (*normalized == fields().options.endpoints.curated_url && !settings.ignore_curated_repository) ||
      (listing.id && (is_builtin_listing_id(*listing.id, settings) ||
                      std::any_of(settings.user_repos.begin(), settings.user_repos.end(),
                                  [&](const UserRepo& r) { return r.id == listing.id; })));
  if (refused)
    return unexpected(repo_invalid_error("the library guard refused this subscription (official/curated or duplicate id)"));
  UserRepo entry;
  entry.local_path = core::path_utf8_lossy(cache_path);
  entry.name = name;
  entry.id = listing.id;
  entry.url = *normalized;
  settings.user_repos.push_back(std::move(entry));
  TELVO_TRY_VOID(save_for_write(fields().home, settings));
  return forget_disabled_repo(fields().home, listing.id ? *listing.id : *normalized);
}

Result<void, AppErrorV1> InProcessPackageBackend::remove_repo(const std::string& repo_id) const {
  std::lock_guard lock(home_mutex());
  TELVO_TRY(auto settings, load_for_write(fields().home));
  std::vector<UserRepo> removed;
  std::vector<UserRepo> kept;
  for (auto& r : settings.user_repos) (r.id == repo_id ? removed : kept).push_back(std::move(r));
  if (removed.empty()) return unexpected(repo_not_found_error(repo_id));
  settings.user_repos = std::move(kept);
  TELVO_TRY_VOID(save_for_write(fields().home, settings));
  for (const auto& r : removed) TELVO_TRY_VOID(forget_disabled_repo(fields().home, *r.id));
  return {};
}

Result<void, AppErrorV1> InProcessPackageBackend::set_repo_enabled(const std::string& repo_id, bool enabled) const {
  std::lock_guard lock(home_mutex());
  TELVO_TRY(auto settings, load_for_write(fields().home));
  if (std::none_of(settings.user_repos.begin(), settings.user_repos.end(),
                   [&](const UserRepo& r) { return r.id == repo_id; }))
    return unexpected(repo_not_found_error(repo_id));
  const auto path = repo_state_path(fields().home);
  auto set = read_repo_state(path);
  if (!set) return unexpected(build_vpm_repo_write_error("reading the TELVO repository state file", set.error()));
  const bool changed = enabled ? set->erase(repo_id) > 0 : set->insert(repo_id).second;
  if (!changed) return {};
  if (auto written = write_repo_state(path, *set); !written)
    return unexpected(build_vpm_repo_write_error("writing the TELVO repository state file", written.error().to_string()));
  return {};
}

Result<void, AppErrorV1> InProcessPackageBackend::enable_repo(const std::string& repo_id) const {
  return set_repo_enabled(repo_id, true);
}

Result<void, AppErrorV1> InProcessPackageBackend::disable_repo(const std::string& repo_id) const {
  return set_repo_enabled(repo_id, false);
}

Result<bool, AppErrorV1> InProcessPackageBackend::refresh_repo(const std::string& repo_id) const {
  TELVO_TRY(auto settings, load_for_write(fields().home));
  auto it = std::find_if(settings.user_repos.begin(), settings.user_repos.end(),
                         [&](const UserRepo& r) { return r.id == repo_id; });
  if (it == settings.user_repos.end()) return unexpected(repo_not_found_error(repo_id));
  const UserRepo& entry = *it;

  std::optional<vpm::CacheDocument> cached;
  if (auto bytes = core::read_file(core::path_from_utf8(entry.local_path), vpm::kMaxListingBytes))
    if (auto doc = vpm::parse_cache_document(*bytes)) cached = std::move(*doc);
  std::optional<std::string> url = entry.url;
  if (!url && cached) url = cached->listing.url;
  if (!url) return false;
  const vpm::HeaderList headers = cached ? cached->headers : entry.headers;
  const std::optional<std::string> tag = cached ? cached->etag : std::nullopt;

  auto fetched = vpm::fetch_listing(*fields().client, *url, headers, tag, fields().listing_limits);
  if (!fetched) return unexpected(repo_fetch_failed_error("refreshing the repository cache: " + fetched.error().display()));
  if (!*fetched) return false;
  const std::string text = vpm::cache_document_text((*fetched)->listing.raw, headers, (*fetched)->etag);
  const fs::path path(core::path_from_utf8(entry.local_path));
  if (auto made = core::ensure_directories_flushed(path.parent_path()); !made)
    return unexpected(build_vpm_repo_write_error("creating the repository cache directory", made.error().to_string()));
  // Through a temporary file, so that readers never see a half-written document.
  if (auto written = core::write_file_atomic(path, text); !written)
    return unexpected(build_vpm_repo_write_error("writing the refreshed repository cache", written.error().to_string()));
  return true;
}

}  // namespace telvo::project_manager

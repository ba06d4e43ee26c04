#include "project_manager/vpm/settings.hpp"

#include <map>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"

namespace telvo::project_manager::vpm {
namespace {

constexpr std::uint64_t kMaxSettingsBytes = 64ull << 20;

bool flag(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

std::optional<std::string> text_field(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

Result<UserRepo, VpmError> read_repo(const json::Value& v) {
  if (!v.is_object()) return unexpected(VpmError{"userRepos entry is not an object"});
  const json::Object& o = v.as_object();
  UserRepo r;
  auto local = text_field(o, "localPath");
  if (!local) return unexpected(VpmError{"userRepos entry has no localPath"});
  r.local_path = *local;
  r.name = text_field(o, "name");
  r.id = text_field(o, "id");
  r.url = text_field(o, "url");
  if (const json::Value* h = o.find("headers"); h != nullptr && h->is_object())
    for (const auto& m : h->as_object())
      if (m.value.is_string()) r.headers.emplace_back(m.key, m.value.as_string());
  r.raw = o;
  return r;
}

void set_or_remove(json::Object& o, const char* key, const std::optional<std::string>& value) {
  if (value) o.set(key, *value);
  else o.remove(key);
}

json::Value write_repo(const UserRepo& r) {
  json::Object o = r.raw;
  o.set("localPath", r.local_path);
  set_or_remove(o, "name", r.name);
  set_or_remove(o, "id", r.id);
  set_or_remove(o, "url", r.url);
  json::Object headers;
  for (const auto& [k, v] : r.headers) headers.set(k, v);
  o.set("headers", std::move(headers));
  return o;
}

// A flag is written when the file had it or when it is set.
void write_flag(json::Object& o, const char* key, bool value) {
  if (value || o.contains(key)) o.set(key, value);
}

}  // namespace

Result<VpmSettings, VpmError> load_settings(const std::filesystem::path& home) {
  const auto path = home / core::path_from_utf8(kSettingsFileName);
  VpmSettings s;
  auto bytes = core::read_file(path, kMaxSettingsBytes);
  if (!bytes) {
    if (bytes.error().is_not_found()) return s;
    return unexpected(VpmError{"reading " + core::path_utf8_lossy(path) + ": " + bytes.error().to_string()});
  }
  auto value = json::parse_published_json(*bytes);  // the Creator Companion's file
  if (!value) return unexpected(VpmError{"parsing " + core::path_utf8_lossy(path) + ": " + value.error().to_string()});
  if (!value->is_object()) return unexpected(VpmError{"parsing " + core::path_utf8_lossy(path) + ": not a JSON object"});
  s.document = std::move(value->as_object());
  if (const json::Value* repos = s.document.find("userRepos"); repos != nullptr && !repos->is_null()) {
    if (!repos->is_array()) return unexpected(VpmError{"parsing " + core::path_utf8_lossy(path) + ": userRepos is not an array"});
    for (const auto& entry : repos->as_array()) {
      auto repo = read_repo(entry);
      if (!repo) return unexpected(VpmError{"parsing " + core::path_utf8_lossy(path) + ": " + repo.error().message});
      s.user_repos.push_back(std::move(*repo));
    }
  }
  if (const json::Value* folders = s.document.find("userPackageFolders"); folders != nullptr && folders->is_array())
    for (const auto& f : folders->as_array())
      if (f.is_string()) s.user_package_folders.push_back(f.as_string());
  s.ignore_official_repository = flag(s.document, "ignoreOfficialRepository");
  s.ignore_curated_repository = flag(s.document, "ignoreCuratedRepository");
  s.show_prerelease_packages = flag(s.document, "showPrereleasePackages");
  return s;
}

Result<void, VpmError> save_settings(const std::filesystem::path& home, const VpmSettings& settings) {
  json::Object doc = settings.document;
  json::Array repos;
  for (const auto& r : settings.user_repos) repos.push_back(write_repo(r));
  doc.set("userRepos", std::move(repos));
  json::Array folders;
  for (const auto& f : settings.user_package_folders) folders.emplace_back(f);
  doc.set("userPackageFolders", std::move(folders));
  write_flag(doc, "ignoreOfficialRepository", settings.ignore_official_repository);
  write_flag(doc, "ignoreCuratedRepository", settings.ignore_curated_repository);
  write_flag(doc, "showPrereleasePackages", settings.show_prerelease_packages);

  const auto path = home / core::path_from_utf8(kSettingsFileName);
  if (auto made = core::ensure_directories_flushed(home); !made)
    return unexpected(VpmError{"creating " + core::path_utf8_lossy(home) + ": " + made.error().to_string()});
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    auto previous = core::read_file(path, kMaxSettingsBytes);
    if (!previous) return unexpected(VpmError{"reading " + core::path_utf8_lossy(path) + ": " + previous.error().to_string()});
    auto backup = path;
    backup += ".bak";
    if (auto kept = core::write_file_atomic(backup, *previous); !kept)
      return unexpected(VpmError{"writing " + core::path_utf8_lossy(backup) + ": " + kept.error().to_string()});
  }
  if (auto written = core::write_file_atomic(path, json::to_pretty_string(doc)); !written)
    return unexpected(VpmError{"writing " + core::path_utf8_lossy(path) + ": " + written.error().to_string()});
  return {};
}

std::mutex& settings_mutex(const std::filesystem::path& home) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
  std::lock_guard lock(guard);
  auto& slot = mutexes[core::path_utf8_lossy(home.lexically_normal())];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

bool paths_equal_by_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    if (ia->empty() && ib->empty()) continue;
    if (*ia != *ib) return false;
  }
  // Trailing empty components ("dir/") do not count.
  while (ia != a.end() && ia->empty()) ++ia;
  while (ib != b.end() && ib->empty()) ++ib;
  return ia == a.end() && ib == b.end();
}

}  // namespace telvo::project_manager::vpm

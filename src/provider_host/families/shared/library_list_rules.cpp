#include "provider_host/families/shared/library_list_rules.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/json_codec.hpp"
#include "core/utf16.hpp"
#include "platform/environment.hpp"

namespace telvo::provider_host {

namespace {

constexpr std::size_t kMaxImportPaths = 200;

Result<void, std::string> check_download_ids(const DownloadIdsParams& params) {
  if (params.download_ids.empty()) return unexpected(std::string("downloadIds must not be empty"));
  for (const std::string& id : params.download_ids) {
    if (id.empty()) return unexpected(std::string("a download id is empty"));
  }
  return {};
}

}  // namespace

TELVO_JSON_RECORD(DownloadIdsParams, "DownloadIdsParams", refuse_unknown,
                  field<&R::download_ids>("downloadIds"),
                  check<&check_download_ids>())

bool valid_source_path_texts(const std::vector<std::string>& texts) {
  if (texts.empty()) return false;
  for (const std::string& text : texts) {
    if (text.empty() || text.find('\0') != std::string::npos) return false;
  }
  return true;
}

std::string join_path_components(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

bool check_import_source_paths(const std::vector<std::filesystem::path>& paths) {
  if (paths.size() > kMaxImportPaths) return false;
  std::unordered_set<std::string> keys;
  keys.reserve(paths.size());
  for (const std::filesystem::path& p : paths) {
    // The system's rule, not std::filesystem's: its Windows build takes "\\?\C:\a" for relative.
    if (!platform::is_absolute_path(core::path_utf8_lossy(p))) return false;
    keys.insert(source_path_collision_key(core::path_utf8_lossy(p)));
  }
  return keys.size() == paths.size();
}

}  // namespace telvo::provider_host

#include "provider_host/families/shared/library_list_rules.hpp"

#include <unordered_set>

#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
#include "core/utf16.hpp"
#include "platform/environment.hpp"

namespace telvo::provider_host {

namespace {

constexpr std::size_t kMaxImportPaths = 200;

// The rules of the two lists over texts already read.
Result<void, json::ReadError> check_download_ids(const std::vector<std::string>& ids) {
  if (ids.empty()) return unexpected(json::ReadError::plain("downloadIds must not be empty"));
  for (const std::string& id : ids) {
    if (id.empty()) return unexpected(json::ReadError::plain("a download id is empty"));
  }
  return {};
}

Result<std::vector<std::filesystem::path>, json::ReadError> source_paths_of(const std::vector<std::string>& texts) {
  if (texts.empty()) return unexpected(json::ReadError::plain("the source path list is empty"));
  std::vector<std::filesystem::path> paths;
  paths.reserve(texts.size());
  for (const std::string& text : texts) {
    if (text.empty() || text.find('\0') != std::string::npos) {
      return unexpected(json::ReadError::plain("a source path is empty or holds NUL"));
    }
    paths.push_back(core::path_from_utf8(text));
  }
  return paths;
}

}  // namespace

Result<std::vector<std::string>, json::ReadError> collect_download_id_texts(json::Value download_ids) {
  TELVO_TRY(std::vector<std::string> ids, json::from_value<std::vector<std::string>>(std::move(download_ids)));
  TELVO_TRY_VOID(check_download_ids(ids));
  return ids;
}

Result<std::vector<std::string>, json::ReadError> collect_download_id_texts(json::TextIn& in) {
  std::vector<std::string> ids;
  TELVO_TRY_VOID(json::Codec<std::vector<std::string>>::read_text(in, ids));
  if (auto checked = check_download_ids(ids); !checked) return unexpected(in.error(checked.error().message));
  return ids;
}

Result<std::vector<std::filesystem::path>, json::ReadError> collect_source_path_values(json::Value list) {
  TELVO_TRY(const std::vector<std::string> texts, json::from_value<std::vector<std::string>>(std::move(list)));
  return source_paths_of(texts);
}

Result<std::vector<std::filesystem::path>, json::ReadError> collect_source_path_values(json::TextIn& in) {
  std::vector<std::string> texts;
  TELVO_TRY_VOID(json::Codec<std::vector<std::string>>::read_text(in, texts));
  auto paths = source_paths_of(texts);
  if (!paths) return unexpected(in.error(paths.error().message));
  return paths;
}

Result<json::Value, json::WriteError> DownloadIdList::write(const std::vector<std::string>& ids) {
  return json::Codec<std::vector<std::string>>::write(ids);
}
Result<void, json::ReadError> DownloadIdList::read(json::Value& value, std::vector<std::string>& out) {
  TELVO_TRY(out, collect_download_id_texts(std::move(value)));
  return {};
}
Result<void, json::ReadError> DownloadIdList::read_text(json::TextIn& in, std::vector<std::string>& out) {
  TELVO_TRY(out, collect_download_id_texts(in));
  return {};
}

Result<json::Value, json::WriteError> SourcePathList::write(const std::vector<std::filesystem::path>& paths) {
  return json::Codec<std::vector<std::filesystem::path>>::write(paths);
}
Result<void, json::ReadError> SourcePathList::read(json::Value& value, std::vector<std::filesystem::path>& out) {
  TELVO_TRY(out, collect_source_path_values(std::move(value)));
  return {};
}
Result<void, json::ReadError> SourcePathList::read_text(json::TextIn& in, std::vector<std::filesystem::path>& out) {
  TELVO_TRY(out, collect_source_path_values(in));
  return {};
}

TELVO_JSON_RECORD(DownloadIdsParams, "DownloadIdsParams", refuse_unknown,
                  field<&R::download_ids>("downloadIds").with<DownloadIdList>())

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

#include "acquisition/recipe_draft_reading.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "acquisition/draft_records.hpp"
#include "core/fs.hpp"

namespace fs = std::filesystem;

namespace telvo::acquisition {
namespace {

constexpr std::uint64_t kMaxDraftBytes = 64ull << 20;

// Draft ids name files: letters, digits, "-" and "_" only, so no id can leave the folder.
bool is_draft_file_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

bool schema_only(const json::Value& params) {
  if (!params.is_object() || params.as_object().size() != 1) return false;
  const json::Value* version = params.as_object().find("schemaVersion");
  return version != nullptr && version->is_string() && version->as_string() == "0.1";
}

}  // namespace

Result<json::Value, std::string> run_recipe_draft_request(const fs::path& drafts_dir,
                                                          std::string_view method,
                                                          json::Value params) {
  if (method == "recipeDraft.list") {
    if (!schema_only(params)) return unexpected(std::string("invalid_params"));
    std::vector<std::string> ids;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(drafts_dir, ec))) {
      if (ec && ec != std::errc::no_such_file_or_directory) return unexpected(std::string("store_failed"));
    } else {
      fs::directory_iterator it(drafts_dir, ec), end;
      if (ec) return unexpected(std::string("store_failed"));
      for (; it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() != ".json" || !it->is_regular_file(ec)) continue;
        std::string id = path.stem().string();
        if (is_draft_file_id(id)) ids.push_back(std::move(id));
      }
      if (ec) return unexpected(std::string("store_failed"));
    }
    std::ranges::sort(ids);
    json::Array entries;
    for (auto& id : ids) {
      json::Object entry;
      entry.set("draftId", std::move(id));
      entries.emplace_back(std::move(entry));
    }
    json::Object answer;
    answer.set("entries", json::Value(std::move(entries)));
    return json::Value(std::move(answer));
  }
  if (method == "recipeDraft.get") {
    auto request = deserialize_draft_get(std::move(params));
    if (!request || request->schema_version != "0.1" || !is_draft_file_id(request->draft_id)) {
      return unexpected(std::string("invalid_params"));
    }
    auto bytes = core::read_file(drafts_dir / (request->draft_id + ".json"), kMaxDraftBytes,
                                 core::LinkPolicy::Refuse);
    if (!bytes) {
      return unexpected(std::string(bytes.error().is_not_found() ? "draft_not_found" : "store_failed"));
    }
    auto document = decode_stored_recipe_document(*bytes);
    if (!document) return unexpected(std::string("store_failed"));
    json::Object answer;
    answer.set("revision", document->revision);
    answer.set("document", std::move(document->recipe));
    return json::Value(std::move(answer));
  }
  return unexpected(std::string("invalid_params"));
}

}  // namespace telvo::acquisition

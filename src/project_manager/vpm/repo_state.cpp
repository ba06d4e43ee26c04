#include "project_manager/vpm/repo_state.hpp"

#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"

namespace telvo::project_manager {
namespace {

constexpr std::uint64_t kMaxStateBytes = 16ull << 20;

}  // namespace

struct RepoStateFileV1 {
  std::int64_t schema_version = 0;
  std::vector<std::string> disabled_repo_ids;
};
TELVO_JSON_DECLARE_RECORD(RepoStateFileV1);
using namespace json::table;
TELVO_JSON_RECORD(RepoStateFileV1, "RepoStateFileV1", skip_unknown, field<&R::schema_version>("schemaVersion"),
                  field<&R::disabled_repo_ids>("disabledRepoIds"))

std::filesystem::path repo_state_path(const std::filesystem::path& home) {
  return home / ".telvo" / "vpm-repo-state.json";
}

std::string repo_state_text(const DisabledSet& disabled) {
  std::string out = "{\n  \"schemaVersion\": 1,\n  \"disabledRepoIds\": ";
  if (disabled.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    bool first = true;
    for (const auto& id : disabled) {
      if (!first) out += ",\n";
      first = false;
      out += "    ";
      json::write_json_string(id, out);
    }
    out += "\n  ]";
  }
  return out + "\n}\n";
}

Result<void, core::IoError> write_repo_state(const std::filesystem::path& path, const DisabledSet& disabled) {
  TELVO_TRY_VOID(core::ensure_directories_flushed(path.parent_path()));
  auto tmp = path;
  tmp.replace_extension("tmp");
  const std::string text = repo_state_text(disabled);
  TELVO_TRY(core::File file, core::open_truncated_file(tmp, core::LinkPolicy::Follow));
  TELVO_TRY_VOID(file.write_all(text));
  TELVO_TRY_VOID(file.sync());
  TELVO_TRY_VOID(file.close());
  return core::replace_file(tmp, path);
}

Result<DisabledSet, std::string> read_repo_state(const std::filesystem::path& path) {
  auto bytes = core::read_file(path, kMaxStateBytes);
  if (!bytes) {
    if (bytes.error().is_not_found()) return DisabledSet{};
    return unexpected("reading the state file failed: " + bytes.error().to_string());
  }
  auto record = json::from_slice<RepoStateFileV1>(std::string_view(*bytes));
  if (!record) return unexpected("parsing the state file failed: " + record.error().to_string());
  if (record->schema_version != 1)
    return unexpected("unsupported state schema version " + std::to_string(record->schema_version) + " (expected 1)");
  return DisabledSet(record->disabled_repo_ids.begin(), record->disabled_repo_ids.end());
}

Result<FilteredSettings, std::string> without_disabled_repos(const std::filesystem::path& home,
                                                             const vpm::VpmSettings& settings) {
  TELVO_TRY(auto disabled, read_repo_state(repo_state_path(home)));
  FilteredSettings out{settings, std::move(disabled)};
  if (!out.disabled.empty()) {
    std::erase_if(out.settings.user_repos,
                  [&](const vpm::UserRepo& r) { return r.id && out.disabled.count(*r.id) > 0; });
  }
  return out;
}

}  // namespace telvo::project_manager

#include "orchestrator/kelm_engine/run_store.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/path_compare.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/run_durations.hpp"
#include "orchestrator/kelm_engine/version_records.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"
#include "orchestrator/kelm_production/switch_groups.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"

namespace telvo::orchestrator {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxSettingsBytes = 1 << 20;

core::AppErrorV1 run_invalid() {
  return build_kelm_production_error(kelm_codes::run_invalid, "Invalid production run identity.");
}

core::AppErrorV1 store_failed(core::IoError error) { return build_kelm_store_failed_from_io_error(std::move(error)); }

core::AppErrorV1 store_failed(const std::error_code& code) {
  return store_failed(core::IoError::from_error_code(code));
}

Result<fs::path, core::AppErrorV1> runs_dir(const KelmProductionService& service) {
  return kelm_store_folder(service.root(), "runs");
}

}  // namespace

bool is_valid_run_id(std::string_view run_id) {
  if (run_id.empty() || run_id.size() > 100) return false;
  return std::all_of(run_id.begin(), run_id.end(), [](char c) { return core::is_alnum(c) || c == '-'; });
}

Result<fs::path, core::AppErrorV1> production_run_path(const KelmProductionService& service,
                                                       std::string_view run_id) {
  if (!is_valid_run_id(run_id)) return unexpected(run_invalid());
  TELVO_TRY(fs::path runs, runs_dir(service));
  return runs / core::path_from_utf8(std::string(run_id) + ".json");
}

fs::path production_project_root(const KelmProductionService& service, std::string_view run_id) {
  return service.root() / "projects" / core::path_from_utf8(std::string(run_id));
}

Result<ProductionRun, core::AppErrorV1> load_production_run(const KelmProductionService& service,
                                                            std::string_view run_id) {
  TELVO_TRY(fs::path path, production_run_path(service, run_id));
  // Every flow works on a loaded run: its work project's folder is checked here once.
  TELVO_TRY_VOID(kelm_store_folder(service.root(), "projects"));
  auto bytes = core::read_file(path, kMaxRunDocumentBytes);
  if (!bytes) {
    if (bytes.error().is_not_found()) {
      return unexpected(build_kelm_production_error(
          kelm_codes::run_not_found, "There is no production line with this ID. List the current lines and use one of their IDs."));
    }
    return unexpected(store_failed(std::move(bytes).error()));
  }
  auto parsed = parse_production_run_json(std::string_view(*bytes));
  if (!parsed) return unexpected(build_kelm_store_failed_from_json_error(std::move(parsed).error()));
  ProductionRun run = std::move(*parsed);
  if (run.run_id != run_id ||
      !core::paths_equal_by_components(run.project_root, production_project_root(service, run_id))) {
    return unexpected(build_kelm_production_error(kelm_codes::run_invalid, "Run project binding changed."));
  }
  if (auto legacy = build_legacy_revision(run)) run.revisions.push_back(std::move(*legacy));
  return run;
}

Result<std::vector<ProductionRun>, core::AppErrorV1> list_production_runs(const KelmProductionService& service) {
  TELVO_TRY(const fs::path dir, runs_dir(service));
  std::error_code error;
  (void)fs::status(dir, error);
  if (error) return std::vector<ProductionRun>();
  fs::directory_iterator it(dir, error);
  if (error) return unexpected(store_failed(error));
  std::vector<ProductionRun> runs;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    const fs::path name = it->path().filename();
    if (name.extension() != ".json") continue;
    const std::optional<std::string> stem = core::path_utf8(name.stem());
    if (!stem) continue;
    TELVO_TRY(ProductionRun run, load_production_run(service, *stem));
    runs.push_back(std::move(run));
  }
  if (error) return unexpected(store_failed(error));
  std::stable_sort(runs.begin(), runs.end(),
                   [](const ProductionRun& a, const ProductionRun& b) { return a.run_id > b.run_id; });
  if (runs.size() > kMaxListedRuns) runs.resize(kMaxListedRuns);
  return runs;
}

Result<void, core::AppErrorV1> replace_store_file(const fs::path& pending, const fs::path& target,
                                                  std::string_view contents) {
  // Flushed before the rename: after a power loss the target is the old or the new text, never
  // an empty file.
  if (auto written = core::write_file_flushed(pending, contents); !written) {
    return unexpected(store_failed(std::move(written).error()));
  }
  if (auto replaced = core::replace_file(pending, target); !replaced) {
    return unexpected(store_failed(std::move(replaced).error()));
  }
  return {};
}

Result<void, core::AppErrorV1> save_production_run(KelmProductionService& service, const ProductionRun& run) {
  TELVO_TRY(fs::path path, production_run_path(service, run.run_id));
  if (auto made = core::ensure_directories_flushed(path.parent_path()); !made) {
    return unexpected(store_failed(std::move(made).error()));
  }
  auto text = write_production_run_document(run);
  if (!text) return unexpected(build_kelm_store_failed_from_json_error(std::move(text).error()));
  fs::path pending = path;
  pending.replace_extension(".pending");
  TELVO_TRY_VOID(replace_store_file(pending, path, *text));
  TELVO_TRY(auto cache, lock_kelm_durations(service));
  forget_run_durations(*cache, run.run_id);
  return {};
}

Result<void, core::AppErrorV1> flush_work_project(const ProductionRun& run) {
  if (run.project_root.empty()) return {};
  auto there = core::link_status_if_present(run.project_root);
  if (!there) return unexpected(store_failed(std::move(there).error()));
  if (!*there || (*there)->type != core::EntryType::Directory) return {};
  // One flush of the file system for all of the project's new files, as imports do.
  if (auto flushed = core::sync_file_system(run.project_root); !flushed) {
    return unexpected(store_failed(std::move(flushed).error()));
  }
  return {};
}

Result<void, core::AppErrorV1> create_production_run(KelmProductionService& service, std::string_view run_id,
                                                     std::vector<SourceChoice> choices,
                                                     std::string_view editor_folder) {
  TELVO_TRY_VOID(validate_production_sources(choices));
  TELVO_TRY(fs::path path, production_run_path(service, run_id));
  TELVO_TRY_VOID(kelm_store_folder(service.root(), "projects"));
  if (core::path_exists(path)) return unexpected(build_kelm_production_error(kelm_codes::run_exists, "Run already exists."));
  // A store path that is not UTF-8 text would be written with replacement characters that the
  // binding check then refuses for ever: refused here, before anything is written.
  const fs::path project_root = production_project_root(service, run_id);
  if (!core::path_utf8(project_root)) {
    return unexpected(build_kelm_production_error(kelm_codes::store_failed, "The production store path is not UTF-8 text."));
  }
  TELVO_TRY_VOID(require_listed_sources(service, choices));
  TELVO_TRY(ProductionEditor editor, service.unity_adapter().select_production_editor(editor_folder));
  ProductionRun run;
  run.schema_version = "0.1";
  run.created_at = service.clock().now_timestamp();
  run.run_id = std::string(run_id);
  run.phase = "preparing";
  run.editor = std::move(editor);
  run.project_root = project_root;
  run.choices = std::move(choices);
  return save_production_run(service, run);
}

Result<void, core::AppErrorV1> store_lane_capacity(const fs::path& store_root, std::uint64_t capacity) {
  if (capacity < 1 || capacity > 3) {
    return unexpected(build_kelm_production_error(kelm_codes::params_invalid, "Capacity must be 1, 2 or 3."));
  }
  if (auto made = core::ensure_directories_flushed(store_root); !made) return unexpected(store_failed(std::move(made).error()));
  json::Object settings;
  settings.insert("capacity", json::Value(capacity));
  return replace_store_file(store_root / "settings.pending", store_root / "settings.json",
                            json::to_pretty_string(json::Value(std::move(settings))));
}

std::uint32_t read_stored_lane_capacity(const fs::path& store_root) {
  auto bytes = core::read_file(store_root / "settings.json", kMaxSettingsBytes);
  if (!bytes) return 1;
  auto value = json::parse_json_value_from_slice(*bytes);
  if (!value) return 1;
  const json::Value* capacity = value->get("capacity");
  if (capacity == nullptr || !capacity->is_unsigned()) return 1;
  const std::uint64_t n = capacity->as_unsigned();
  return n >= 1 && n <= 3 ? static_cast<std::uint32_t>(n) : 1;
}

fs::path share_images_dir(const fs::path& store_root) { return store_root / "share-images"; }

fs::path parent_or_self_path(const fs::path& store_root) {
  return store_root.has_parent_path() ? store_root.parent_path() : store_root;
}

Result<std::vector<ProductionSource>, core::AppErrorV1> list_production_sources(KelmProductionService& service) {
  return service.unity_adapter().list_local_production_sources();
}

Result<void, core::AppErrorV1> require_listed_sources(KelmProductionService& service,
                                                      std::span<const SourceChoice> choices) {
  TELVO_TRY(const std::vector<ProductionSource> listed, service.unity_adapter().list_local_production_sources());
  std::vector<std::string> known;
  known.reserve(listed.size());
  for (const ProductionSource& source : listed) known.push_back(source.source_id);
  if (const SourceChoice* missing = find_next_entry_named(choices, known)) {
    return unexpected(build_kelm_production_error(kelm_codes::source_missing,
                                                  "Source " + missing->source_id + " is no longer present."));
  }
  return {};
}

std::vector<ProductionEditor> list_unity_editors(KelmProductionService& service) {
  return service.unity_adapter().list_production_editors();
}

}  // namespace telvo::orchestrator

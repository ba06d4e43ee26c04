#include "kelm_provider/environment_setup.hpp"

#include <sqlite3.h>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/warehouse_values.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/line_text.hpp"
#include "core/sqlite_file.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "core/windows_device_names.hpp"
#include "kelm_provider/editor_selection.hpp"
#include "kelm_provider/startup_lines.hpp"
#include "orchestrator/unity_version.hpp"
#include "platform/file_system_kind.hpp"
#include "platform/process_info.hpp"
#include "project_manager/manager_settings.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "provider_host/host/build_identity.hpp"
#include "provider_host/host/host.hpp"
#include "provider_host/host/startup_refusals.hpp"

namespace telvo::kelm_provider {

namespace {

using provider_host::HostInputs;
namespace texts = startup_texts;

void notice(const Diagnostic& diagnostic, std::string_view text, std::initializer_list<std::string_view> values) {
  diagnostic(std::string(kNoticePrefix) + core::fill_line(text, values));
}

// Paths and values as every line shows them (core::shown_text).
std::string text_of(const std::filesystem::path& path) { return core::path_shown(path); }
std::string shown(std::string_view value) { return core::shown_text(value); }

// `value` taken from the working folder, as a relative path is.
std::string from_working_folder(const std::filesystem::path& value) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(value, ignored);
  return text_of(absolute.empty() ? value : absolute);
}

// The VPM backend of the packages face and of the material environment; opening creates nothing
// on disk. A failure is told by its code and reason.
Result<std::shared_ptr<project_manager::PackageBackend>, std::string> open_vpm_backend(const std::filesystem::path& home) {
  auto opened = project_manager::open_vpm_backend(home, false);
  if (!opened) {
    const auto& params = opened.error().params;
    const bool has_reason = params && params->count("reason") && params->at("reason").is_text();
    return unexpected(opened.error().code + (has_reason ? ": " + params->at("reason").as_text() : std::string()));
  }
  return std::shared_ptr<project_manager::PackageBackend>(std::move(*opened));
}

std::optional<provider_host::MaterialEnvironmentSettings> open_material_environment(const platform::EnvLookup& env,
                                                                            const Diagnostic& diagnostic) {
  auto editor = env("TELVO_UNITY_EDITOR");
  auto data = env("TELVO_PROVIDER_DATA");
  // An empty editor counts as unset, as every empty setting does.
  if (!editor || editor->empty() || !data) return std::nullopt;
  // A relative TELVO_PROVIDER_DATA has stopped the start before (read_provider_data).
  if (!platform::is_absolute_path(*data)) return std::nullopt;
  if (!platform::is_absolute_path(*editor)) {
    notice(diagnostic, texts::kEditorNotAbsolute, {shown(*editor)});
    return std::nullopt;
  }
  const std::filesystem::path root(core::path_from_utf8(*data));
  auto backend = open_vpm_backend(root / "vpm-env");
  if (!backend.has_value()) {
    notice(diagnostic, texts::kMaterialBackend, {kVpmLibraryName, text_of(root / "vpm-env"), backend.error()});
    return std::nullopt;
  }
  provider_host::MaterialEnvironmentSettings material;
  material.vpm_backend = std::move(*backend);
  material.editor = core::path_from_utf8(*editor);
  material.provider_data = root;
  material.vpm_home = root / "vpm-env";
  return material;
}

// A warehouse root taken as it is: what will fail when it cannot be a folder or be written. The
// nearest existing folder on its way is probed with a file made and removed at once.
void check_warehouse_root(const std::string& value, const std::filesystem::path& root, const Diagnostic& diagnostic) {
  namespace fs = std::filesystem;
  // On Windows a device name on the way reaches the device: no probe is written there.
  if (fs::path::preferred_separator == '\\') {
    if (auto device = core::windows_device_component(core::path_shown(root))) {
      notice(diagnostic, texts::kWarehouseDeviceName, {value, shown(*device)});
      return;
    }
  }
  std::error_code ignored;
  fs::path at = root;
  while (!fs::exists(fs::symlink_status(at, ignored)) && at.has_relative_path()) at = at.parent_path();
  const fs::file_status status = fs::status(at, ignored);
  if (!fs::exists(status)) return;
  if (!fs::is_directory(status)) {
    notice(diagnostic, texts::kWarehouseBlocked, {value, text_of(at)});
    return;
  }
  const fs::path probe = at / (".kelm-provider-write-check-" + std::to_string(platform::current_process_id()));
  {
    auto made = core::open_new_file(probe);
    if (!made.has_value()) {
      // Only a folder this process may not write can be made writable.
      const bool not_permitted = core::storage_cause(0, made.error().os_code) == core::StorageCause::NotWritable;
      const std::string_view text = !not_permitted                               ? texts::kWarehouseNoFile
                                    : platform::on_file_system_nobody_writes(at) ? texts::kWarehouseSystemFileSystem
                                                                                 : texts::kWarehouseUnwritable;
      notice(diagnostic, text, {value, made.error().to_string(), text_of(at)});
      return;
    }
  }  // closed before it is removed
  (void)core::remove_file(probe);
}

// The Creator Companion's folder, where the packages face reads the VPM settings: told when it
// cannot be a folder (a file on its way), since every packages. method then fails.
void check_creator_companion_folder(const std::filesystem::path& settings_file, const Diagnostic& diagnostic) {
  const std::optional<std::filesystem::path> at = provider_host::nearest_existing_on_the_way(settings_file);
  std::error_code ignored;
  if (at && !std::filesystem::is_directory(*at, ignored)) {
    notice(diagnostic, texts::kVccFolderBlocked, {text_of(settings_file.parent_path()), text_of(*at)});
  }
}

// TELVO_KELM_HANDOFF_FROM_DESKTOP is "1" (the front end starts the editor) or "0" or empty
// (Kelm's jobs start it, as when it is unset); any other value starts it too, with a line.
void check_handoff_setting(const platform::EnvLookup& env, const Diagnostic& diagnostic) {
  const auto value = env("TELVO_KELM_HANDOFF_FROM_DESKTOP");
  if (value && *value != "1" && *value != "0" && !value->empty()) notice(diagnostic, texts::kHandoffValue, {shown(*value)});
}

std::optional<provider_host::WarehouseSettings> read_warehouse(const platform::EnvLookup& env,
                                                               const Diagnostic& diagnostic) {
  auto root = env("TELVO_WAREHOUSE_ROOT");
  if (!root) return std::nullopt;
  // Read as Unicode text: a value that is none is no root either, told as a relative one is.
  if (!core::is_valid_utf8(*root)) {
    notice(diagnostic, texts::kWarehouseNotUnicode, {shown(*root)});
    return std::nullopt;
  }
  if (!platform::is_absolute_path(*root)) {
    notice(diagnostic, texts::kWarehouseNotAbsolute, {shown(*root)});
    return std::nullopt;
  }
  provider_host::WarehouseSettings settings;
  settings.root = core::path_from_utf8(*root);
  // A mode that is not Unicode text is no mode either: refused with its line, as any other text.
  auto mode = env("TELVO_WAREHOUSE_DEFAULT_MODE");
  if (mode && !mode->empty()) {
    auto parsed = bdl_store::parse_artifact_mode(*mode);
    if (!parsed.has_value()) {
      notice(diagnostic, texts::kWarehouseMode, {shown(*mode)});
      return std::nullopt;
    }
    settings.default_mode = *parsed;
  }
  check_warehouse_root(shown(*root), settings.root, diagnostic);
  return settings;
}

// The editors root: TELVO_UNITY_EDITORS_ROOT as it is, or the user's default.
std::filesystem::path read_editors_root(const platform::EnvLookup& env, const platform::KnownFolders& folders,
                                        const Diagnostic& diagnostic) {
  auto value = env("TELVO_UNITY_EDITORS_ROOT");
  if (!value) return folders.default_unity_editors_root();
  const std::filesystem::path root = core::path_from_utf8(*value);
  if (!value->empty() && !platform::is_absolute_path(*value)) {
    notice(diagnostic, texts::kEditorsRootRelative, {shown(*value), from_working_folder(root)});
  }
  return root;
}

// An explicit editor is used as it is: what will fail when it names no file.
void check_explicit_editor(const std::string& value, const std::filesystem::path& editor, const Diagnostic& diagnostic) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(editor, ignored)) notice(diagnostic, texts::kEditorMissing, {shown(value)});
}

// The project root as it is; the line that says what it leaves unavailable or what will fail.
std::filesystem::path read_project_root(const platform::EnvLookup& env, const Diagnostic& diagnostic) {
  auto value = env("TELVO_PROJECT_ROOT");
  if (!value) {
    notice(diagnostic, texts::kProjectRootUnset, {});
    return {};
  }
  const std::filesystem::path root = core::path_from_utf8(*value);
  std::error_code ignored;
  if (value->empty()) {
    notice(diagnostic, texts::kProjectRootEmpty, {});
  } else if (!platform::is_absolute_path(*value)) {
    notice(diagnostic, texts::kProjectRootRelative, {shown(*value), from_working_folder(root)});
  } else if (!std::filesystem::is_directory(root, ignored)) {
    notice(diagnostic, texts::kProjectRootMissing, {shown(*value)});
  }
  return root;
}

provider_host::JobExecutionSettings job_execution_settings(const platform::EnvLookup& env,
                                                           const std::filesystem::path& data_root,
                                                           const std::filesystem::path& editors_root,
                                                           const Diagnostic& diagnostic) {
  std::optional<std::filesystem::path> explicit_editor;
  auto editor_value = env("TELVO_UNITY_EDITOR");
  if (editor_value && !editor_value->empty()) explicit_editor = core::path_from_utf8(*editor_value);
  const orchestrator::EditorListing listing =
      explicit_editor ? orchestrator::EditorListing{} : orchestrator::list_installed_editors(editors_root);
  EditorSelection selection = resolve_editor_selection(explicit_editor, listing);
  // A folder of the editors root as every line shows it: a relative one taken from the working folder.
  const auto root_value = env("TELVO_UNITY_EDITORS_ROOT");
  const bool relative_root = root_value && !platform::is_absolute_path(*root_value);
  const auto root_shown = [&](const std::filesystem::path& folder) {
    return relative_root ? from_working_folder(folder) : text_of(folder);
  };
  provider_host::JobExecutionSettings settings;
  settings.editor_selection = job_editor_selection(selection, listing);
  std::optional<std::string> version;
  switch (selection.kind) {
    case EditorSelection::Kind::Explicit:
      settings.bridge_editor = selection.explicit_path;
      version = orchestrator::find_editor_version_in_path(selection.explicit_path);
      check_explicit_editor(*editor_value, selection.explicit_path, diagnostic);
      break;
    case EditorSelection::Kind::Detected:
      notice(diagnostic, texts::kEditorDetected,
             {root_shown(selection.detected.folder), selection.detected.version.text});
      version = orchestrator::find_editor_version_in_path(selection.detected.folder);
      settings.detected_editor = selection.detected.folder / "Editor" / "Unity";
      settings.detected_editor_version = selection.detected.version.text;
      break;
    case EditorSelection::Kind::Unusable:
      if (!editors_root.empty()) {
        const std::string root = root_shown(editors_root);
        const std::optional<std::filesystem::path> at =
            provider_host::nearest_existing_on_the_way(editors_root / "Editor");
        std::error_code ignored;
        if (at && !std::filesystem::is_directory(*at, ignored)) {
          notice(diagnostic, texts::kNoEditorRootNotAFolder,
                 {selection.reason, root, text_of(*at), orchestrator::kProductionTargetVersion});
        } else {
          notice(diagnostic, texts::kNoEditor, {selection.reason, orchestrator::kProductionTargetVersion, root});
        }
      } else {
        // No root to look in: what left it out is named instead of an empty folder.
        notice(diagnostic, env("TELVO_UNITY_EDITORS_ROOT") ? texts::kNoEditorEmptyRoot : texts::kNoEditorNoHome,
               {selection.reason, orchestrator::kProductionTargetVersion});
      }
      break;
  }
  if (version) settings.production_editor_version = *version;
  settings.project_root = read_project_root(env, diagnostic);
  const auto production = data_root / "production";
  settings.folders = {production / "recipes", production / "plans", production / "evidence",
                      production / "inspections", production / "records"};
  return settings;
}

}  // namespace

std::string debug_os_string(std::string_view bytes) { return core::debug_text(bytes); }

std::shared_ptr<const platform::RegistrySource> read_registry_env(const platform::EnvLookup& env,
                                                                  const Diagnostic& diagnostic) {
  auto file = env("TELVO_REGISTRY_FILE");
  // Empty counts as unset, as for every other variable.
  if (!file || file->empty()) return platform::system_registry_source();
  if (!platform::is_absolute_path(*file)) {
    notice(diagnostic, texts::kRegistryNotAbsolute, {shown(*file)});
    return platform::empty_registry_source();
  }
  auto source = platform::read_registry_file(core::path_from_utf8(*file));
  if (!source) {
    notice(diagnostic, texts::kRegistryUnreadable, {shown(source.error())});
    return platform::empty_registry_source();
  }
  return std::move(*source);
}

Result<std::filesystem::path, std::string> read_provider_data(const platform::EnvLookup& env) {
  const std::string set_it(texts::kSetProviderData);
  auto data = env("TELVO_PROVIDER_DATA");
  if (!data) return unexpected(std::string(texts::kDataUnset) + set_it);
  if (!core::is_valid_utf8(*data)) return unexpected(core::fill_line(texts::kDataNotUnicode, {debug_os_string(*data)}) + set_it);
  if (data->empty()) return unexpected(std::string(texts::kDataEmpty) + set_it);
  // A relative folder would depend on the working folder the front end happens to start us in.
  if (!platform::is_absolute_path(*data)) {
    return unexpected(core::fill_line(texts::kDataNotAbsolute, {debug_os_string(*data)}) + set_it);
  }
  return core::path_from_utf8(*data);
}

namespace {

// `error` followed by what to do about `file` of the data folder that could not be created or
// written: the nearest existing path on the way to its folder may be a file where a folder must
// be; no file may be made in that folder at all; the system may name a full disk, a read-only
// file system or a failing disk (by `sqlite_code` and `os_code`, core::storage_cause); otherwise
// the folder cannot be written, or lies on a file system where nobody can make a file.
std::string explain_unwritable(const std::string& error, int sqlite_code, int os_code,
                               const std::filesystem::path& data_root, const std::filesystem::path& file) {
  const std::optional<std::filesystem::path> at = provider_host::nearest_existing_on_the_way(file);
  std::error_code ignored;
  if (at && !std::filesystem::is_directory(*at, ignored)) {
    return core::fill_line(texts::kDataBelowAFile, {error, text_of(*at), text_of(file)});
  }
  if (const auto none = at ? provider_host::why_no_file_can_be_made(*at) : std::nullopt) {
    if (none->cause == provider_host::NoFileCause::NoInode) return core::fill_line(texts::kDataNoInode, {error, text_of(*at)});
    if (none->cause == provider_host::NoFileCause::FewInodes)
      return core::fill_line(texts::kDataFewInodes, {error, text_of(*at), std::to_string(none->files_made)});
    return core::fill_line(texts::kDataTakesNoFiles, {error, text_of(*at), none->error.to_string()});
  }
  switch (core::storage_cause(sqlite_code, os_code)) {
    case core::StorageCause::DiskFull:
      return core::fill_line(texts::kDataDiskFull, {error, text_of(file)});
    case core::StorageCause::ReadOnlyFileSystem:
      return core::fill_line(texts::kDataReadOnlyFileSystem, {error, text_of(file)});
    case core::StorageCause::DiskFailure:
      return core::fill_line(texts::kDataDiskFailure, {error, text_of(file)});
    case core::StorageCause::NotWritable:
      // A library database that is there but may only be read.
      if (sqlite_code == core::sqlite_code::ReadOnly) return core::fill_line(texts::kLibraryReadOnly, {error, text_of(file)});
      break;
    case core::StorageCause::Other:
      break;
  }
  // No permission makes a folder of such a file system writable.
  if (at && platform::on_file_system_nobody_writes(*at)) {
    return core::fill_line(texts::kDataSystemFileSystem, {error, text_of(file), text_of(*at)});
  }
  return core::fill_line(texts::kDataUnwritable, {error, text_of(file), text_of(data_root)});
}

// The start-up error of a library database that did not open: the store's own text, then the
// file or folder at fault and what to do about it. A link in place of the file, of a file SQLite
// keeps beside it or of its folder is named by the refusal's own text; so is anything else that
// is no file there.
std::string explain_library_database_failure(const bdl_store::BdlError& error, const std::filesystem::path& data_root,
                                             const std::filesystem::path& database) {
  const std::string text = error.to_string();
  const std::string file = text_of(database);
  for (const std::filesystem::path& own : {database.parent_path(), database}) {
    if (auto status = core::link_status(own); status && status->type == core::EntryType::Symlink) {
      return core::fill_line(texts::kLibraryLink, {text});
    }
  }
  if (auto refused = core::check_journal_files(database)) {
    switch (refused->fault) {
      case core::JournalFileFault::Link:
        return core::fill_line(texts::kLibraryLink, {text});
      case core::JournalFileFault::NotAFile:
        return core::fill_line(texts::kLibraryNotAFile, {text, text_of(refused->file)});
      case core::JournalFileFault::HardLink:
        return core::fill_line(texts::kLibraryJournalHardLink, {text, text_of(refused->file)});
    }
  }
  if (auto status = core::link_status(database); status && status->type != core::EntryType::File) {
    return core::fill_line(texts::kLibraryNotAFile, {text, file});
  }
  if (error.kind == bdl_store::BdlErrorKind::UnsupportedFormat) {
    if (error.text.starts_with("migration-")) return core::fill_line(texts::kLibraryNewer, {text, file});
    // Another program's file is named by the store's own text already.
    if (error.text.starts_with("of ")) return core::fill_line(texts::kLibraryForeign, {text});
    return core::fill_line(texts::kLibraryNotOurs, {text, file});
  }
  if (error.kind == bdl_store::BdlErrorKind::Database) {
    switch (error.sqlite_code) {
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
        return core::fill_line(texts::kLibraryDamaged, {text, file});
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return core::fill_line(texts::kLibraryBusy, {text, file});
      default:
        break;
    }
  }
  return explain_unwritable(text, error.sqlite_code, error.os_code, data_root, database);
}

// The start-up error of a data folder whose lock was not taken: another provider's, or the lock
// file or its folder at fault and what to do about it.
std::string explain_data_folder_lock_failure(const provider_host::HostError& error,
                                             const std::filesystem::path& data_root) {
  const std::filesystem::path lock_file = data_root / provider_host::kDataFolderLockName;
  if (error.kind == provider_host::HostError::Kind::AlreadyRunning) {
    return provider_host::HostError::already_running(core::fill_line(texts::kDataInUse, {text_of(data_root)}))
        .to_string();
  }
  if (auto status = core::link_status(lock_file); status && status->type != core::EntryType::File) {
    return provider_host::HostError::io(core::fill_line(texts::kDataLockNotARegularFile, {text_of(lock_file)}))
        .to_string();
  }
  return explain_unwritable(error.to_string(), 0, error.os_code, data_root, lock_file);
}

}  // namespace

Result<HostInputs, std::string> build_environment(const platform::EnvLookup& env, const platform::KnownFolders& folders,
                                                  const Diagnostic& diagnostic) {
  TELVO_TRY(const std::filesystem::path data_root, read_provider_data(env));
  // What this start makes in the data folder is noted before it is made, so that a refused start
  // removes it again (remove_what_a_refused_start_made).
  std::vector<std::filesystem::path> made = provider_host::missing_on_the_way(data_root);
  const std::filesystem::path lock_file = data_root / provider_host::kDataFolderLockName;
  if (!provider_host::anything_at(lock_file)) made.push_back(lock_file);
  // The data folder is ours before anything in it is opened or made: a second provider stops
  // here, having created nothing (a lock file it did not take is never removed: it may be
  // another's).
  auto lock = provider_host::acquire_data_folder_lock(data_root);
  if (!lock.has_value()) {
    std::string refusal = explain_data_folder_lock_failure(lock.error(), data_root);
    provider_host::remove_made(made, core::EntryType::Directory);
    return unexpected(std::move(refusal));
  }
  HostInputs inputs;
  inputs.provider_data = data_root;
  inputs.data_folder_lock = std::make_shared<platform::ExclusiveFileLock>(std::move(lock).value());
  inputs.material_environment = open_material_environment(env, diagnostic);

  const std::filesystem::path database = data_root / "bdl" / "bdl.db";
  for (const std::filesystem::path& folder : provider_host::missing_on_the_way(database.parent_path())) {
    made.push_back(folder);
  }
  // A library database that is there keeps its -wal and -shm files: another program may have it open.
  if (!provider_host::anything_at(database)) {
    for (const std::filesystem::path& file : core::sqlite_database_files(database)) {
      if (!provider_host::anything_at(file)) made.push_back(file);
    }
  }
  inputs.made_at_start = made;
  auto store = bdl_store::open_bdl_store_at_startup(database);
  if (!store.has_value()) {
    std::string refusal = explain_library_database_failure(store.error(), data_root, database);
    remove_what_a_refused_start_made(std::move(inputs));
    return unexpected(std::move(refusal));
  }
  inputs.bdl_store = std::move(store).value();

  inputs.warehouse = read_warehouse(env, diagnostic);

  const std::filesystem::path editors_root = read_editors_root(env, folders, diagnostic);

  inputs.job_execution = job_execution_settings(env, data_root, editors_root, diagnostic);

  provider_host::EnvironmentSettings environment;
  environment.editors_root = editors_root;
  environment.vcc_settings_candidates = folders.creator_companion_settings_candidates();
  environment.registry = read_registry_env(env, diagnostic);
  environment.steam_client_program = platform::find_program_on_path("steam", env);
  environment.env = env;
  environment.embedded_vpm_library = std::string(kVpmLibraryName);
  environment.embedded_vpm_version = std::string(provider_host::kProviderVersion);
  inputs.environment = environment;

  provider_host::ProjectCommandSources sources;
  sources.vcc_settings_candidates = environment.vcc_settings_candidates;
  sources.alcom_settings_candidates = project_manager::alcom_settings_path(env);
  sources.editor_roots = {editors_root};
  inputs.project_command_sources = sources;
  if (sources.vcc_settings_candidates.empty() || !sources.vcc_settings_candidates.front().has_parent_path()) {
    notice(diagnostic, texts::kNoVccCandidate, {});
  } else if (auto backend = open_vpm_backend(sources.vcc_settings_candidates.front().parent_path());
             !backend.has_value()) {
    notice(diagnostic, texts::kPackagesBackend,
           {kVpmLibraryName, backend.error(), text_of(sources.vcc_settings_candidates.front().parent_path())});
  } else {
    check_creator_companion_folder(sources.vcc_settings_candidates.front(), diagnostic);
    inputs.package_backend = std::move(*backend);
  }
  check_handoff_setting(env, diagnostic);
  return inputs;
}

void remove_what_a_refused_start_made(HostInputs inputs) {
  const std::vector<std::filesystem::path> made = std::move(inputs.made_at_start);
  std::shared_ptr<platform::ExclusiveFileLock> lock = std::move(inputs.data_folder_lock);
  inputs = HostInputs();  // the library database closes before its files go
  provider_host::remove_made(made, core::EntryType::File);
  lock.reset();
  provider_host::remove_made(made, core::EntryType::Directory);
}

std::optional<std::filesystem::path> read_legacy_task_db_env(const platform::EnvLookup& env,
                                                             const Diagnostic& diagnostic) {
  auto value = env("TELVO_LEGACY_TASK_DB");
  if (!value) return std::nullopt;
  const std::filesystem::path legacy = core::path_from_utf8(*value);
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(legacy, ignored)) notice(diagnostic, texts::kLegacyMissing, {shown(*value)});
  return legacy;
}

}  // namespace telvo::kelm_provider

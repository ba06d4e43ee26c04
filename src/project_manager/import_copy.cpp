#include "project_manager/import_copy.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/fnv1a.hpp"
#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/path_compare.hpp"
#include "core/time.hpp"
#include "core/utf16.hpp"
#include "platform/free_space.hpp"
#include "platform/process_info.hpp"
#include "project_manager/manager_settings.hpp"
#include "project_manager/product_name.hpp"
#include "project_manager/project_error_codes.hpp"
#include "project_manager/project_files.hpp"
#include "project_manager/project_identity.hpp"
#include "project_manager/project_lock.hpp"
#include "project_manager/project_markers.hpp"

namespace telvo::project_manager {

TELVO_JSON_ENUM(ImportGuard, "target_exists", "target_inside_source", "source_not_registered",
                "source_invalid", "insufficient_disk_space", "plan_drift", "execution_failed")

TELVO_JSON_RECORD(ImportPlanV01, "ImportPlanV01", skip_unknown,
    field<&R::kind>("kind"),
    field<&R::source_path>("sourcePath"),
    field<&R::target_path>("targetPath"),
    field<&R::target_project_name>("targetProjectName"),
    field<&R::estimated_bytes>("estimatedBytes"),
    field<&R::excluded_entries>("excludedEntries"),
    field<&R::source_top_levels>("sourceTopLevels"),
    field<&R::plan_digest>("planDigest"))

TELVO_JSON_RECORD(SourceLink, "SourceLink", skip_unknown,
    field<&R::source_path>("sourcePath"),
    field<&R::source_associations>("sourceAssociations"),
    field<&R::imported_at>("importedAt"),
    field<&R::task_correlation>("taskCorrelation"))

TELVO_JSON_RECORD(CopiedProjectInspection, "CopiedProjectInspection", skip_unknown,
    field<&R::unity_version>("unityVersion"),
    field<&R::unity_classification>("unityClassification"),
    field<&R::manifest_present>("manifestPresent"),
    field<&R::manifest_schema_ok>("manifestSchemaOk"))

TELVO_JSON_RECORD(ImportReceiptV01, "ImportReceiptV01", skip_unknown,
    field<&R::kind>("kind"),
    field<&R::source_path>("sourcePath"),
    field<&R::target_path>("targetPath"),
    field<&R::target_project_name>("targetProjectName"),
    field<&R::copied_top_levels>("copiedTopLevels"),
    field<&R::excluded_entries>("excludedEntries"),
    field<&R::bytes_copied>("bytesCopied"),
    field<&R::source_link>("sourceLink"),
    field<&R::re_inspection>("reInspection"))

TELVO_JSON_RECORD(ImportRejected, "ImportRejected", skip_unknown,
    field<&R::kind>("kind"),
    field<&R::guard>("guard"),
    field<&R::code>("code"),
    field<&R::detail>("detail"))

namespace fs = std::filesystem;
using core::IoError;

namespace {

// In the digest's order; the plan and receipt list them sorted.
constexpr std::array<const char*, 6> kExcluded = {"Library", "Temp", "Logs", "obj", "Builds", ".telvo"};

bool excluded(std::string_view name) {
  return std::find(kExcluded.begin(), kExcluded.end(), name) != kExcluded.end();
}

std::vector<std::string> sorted_excluded() {
  std::vector<std::string> out(kExcluded.begin(), kExcluded.end());
  std::sort(out.begin(), out.end());
  return out;
}

ImportRejected rejected(ImportGuard guard, std::string detail) {
  return ImportRejected{"rejected", guard, std::string(kProjectCodePrefix) + std::string(json::enum_name(guard)),
                        std::move(detail)};
}

struct Entry {
  std::string name;
  core::FileStatus st;
  fs::path file_name;  // the name as the file system holds it (core::DirectoryEntry)
};

// The folder's entries in listing order, with their own metadata (links not followed).
Result<std::vector<Entry>, IoError> list_entries(const fs::path& folder) {
  TELVO_TRY(std::vector<core::DirectoryEntry> listed, core::list_directory(folder));
  std::vector<Entry> out;
  out.reserve(listed.size());
  for (core::DirectoryEntry& e : listed) {
    TELVO_TRY(core::FileStatus st, core::link_status(folder / e.file_name));
    out.push_back({std::move(e.name), st, std::move(e.file_name)});
  }
  return out;
}

bool is_file(const fs::path& path) {
  auto st = core::file_status(path);
  return st && st->type == core::EntryType::File;
}

bool same_project(const fs::path& listed, const fs::path& normalized_source) {
  return core::paths_equal_by_components(normalize_project_path(listed), normalized_source);
}

}  // namespace

Result<void, ImportRejected> validate_target_project_name(const std::string& name) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const bool refused = name.empty() || blank(name.front()) || blank(name.back()) || name == "." ||
                       name == ".." || name.front() == '-' ||
                       name.find_first_of("\"*/:<>?\\|") != std::string::npos;
  if (refused) {
    return unexpected(rejected(ImportGuard::source_invalid,
                               "target project name is not a valid project name: " + name));
  }
  return {};
}

fs::path normalize_project_path(const fs::path& path) {
  std::error_code ec;
  // The text as this system reads it: on Windows a "\\?\" path, which std::filesystem would take
  // for a relative one, becomes its plain full path first.
  const fs::path as_read = core::comparison_form(path);
  fs::path absolute = as_read.is_absolute() ? as_read : fs::current_path(ec) / as_read;
  std::vector<fs::path> missing;
  fs::path existing = absolute.lexically_normal();
  for (;;) {
    if (auto resolved = core::canonical_path(existing)) {
      fs::path out = std::move(*resolved);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
      return out;
    }
    if (!existing.has_relative_path()) return absolute.lexically_normal();
    fs::path name = existing.filename();
    if (!name.empty()) missing.push_back(name);
    existing = existing.parent_path();
  }
}

std::vector<ProjectAssociation> find_source_associations(const fs::path& source,
                                                        const fs::path& vcc_settings,
                                                        const fs::path& alcom_settings) {
  const fs::path normalized = normalize_project_path(source);
  std::vector<ProjectAssociation> out;
  std::vector<ManagerDiagnostic> dropped;
  const VccCapability vcc = read_vcc_settings({vcc_settings}, dropped);
  bool vcc_match = false;
  if (vcc.projects_source == "userProjects") {
    for (const std::string& listed : vcc.user_projects) {
      vcc_match = vcc_match || same_project(core::path_from_utf8(listed), normalized);
    }
  } else if (vcc.projects_source == "localProjectFolders") {
    for (const std::string& folder : vcc.local_project_folders) {
      auto entries = list_entries(core::path_from_utf8(folder));
      if (!entries) continue;
      for (const Entry& e : *entries) {
        const fs::path child = core::path_from_utf8(folder) / e.file_name;
        if (auto st = core::file_status(child); st && st->type == core::EntryType::Directory) {
          vcc_match = vcc_match || same_project(child, normalized);
        }
      }
    }
  }
  if (vcc_match) out.push_back(ProjectAssociation::vcc_registered);
  const AlcomCapability alcom = read_alcom_settings({alcom_settings}, dropped);
  for (const std::string& listed : alcom.user_projects) {
    if (same_project(core::path_from_utf8(listed), normalized)) {
      out.push_back(ProjectAssociation::alcom_registered);
      break;
    }
  }
  return out;
}

Result<std::uint64_t, IoError> measure_copy_scope(const fs::path& folder,
                                                  std::vector<std::string>* names) {
  TELVO_TRY(auto entries, list_entries(folder));
  std::uint64_t total = 0;
  for (const Entry& e : entries) {
    if (excluded(e.name)) continue;
    if (e.st.type == core::EntryType::Directory) {
      TELVO_TRY(std::uint64_t inner, measure_copy_scope(folder / e.file_name, nullptr));
      total += inner;
    } else if (e.st.type == core::EntryType::File) {
      total += e.st.size;
    } else {
      continue;  // links and special files are not copied
    }
    if (names != nullptr) names->push_back(e.name);
  }
  return total;
}

Result<std::uint64_t, IoError> copy_project_tree(const fs::path& source, const fs::path& target,
                                                 std::vector<std::string>* names) {
  TELVO_TRY_VOID(core::ensure_directories(target));
  TELVO_TRY(auto entries, list_entries(source));
  std::uint64_t total = 0;
  for (const Entry& e : entries) {
    if (excluded(e.name)) continue;
    if (e.st.type == core::EntryType::Directory) {
      TELVO_TRY(std::uint64_t inner, copy_project_tree(source / e.file_name, target / e.file_name, nullptr));
      total += inner;
    } else if (e.st.type == core::EntryType::File) {
      TELVO_TRY(std::uint64_t copied, copy_file_preserving(source / e.file_name, target / e.file_name));
      total += copied;
    } else {
      continue;
    }
    if (names != nullptr) names->push_back(e.name);
  }
  return total;
}

std::string compute_import_plan_digest(const std::string& source_path,
                                       const std::string& target_path,
                                       const std::string& target_project_name,
                                       std::uint64_t estimated_bytes) {
  json::Array excluded_entries;
  for (const char* name : kExcluded) excluded_entries.emplace_back(std::string(name));
  json::Object doc;
  doc.insert("sourcePath", json::Value(source_path));
  doc.insert("targetPath", json::Value(target_path));
  doc.insert("targetProjectName", json::Value(target_project_name));
  doc.insert("estimatedBytes", json::Value(estimated_bytes));
  doc.insert("excludedEntries", json::Value(std::move(excluded_entries)));
  return core::format_fnv1a64_hex(json::to_compact_string(json::Value(std::move(doc))));
}

Result<ImportPlanV01, ImportRejected> plan_import_copy(const ImportCopyRequest& request,
                                                       const platform::FreeSpace& free_space) {
  TELVO_TRY_VOID(validate_target_project_name(request.target_project_name));
  const std::string source_text = path_text(request.source_path);
  if (find_source_associations(request.source_path, request.vcc_settings_path,
                               request.alcom_settings_path)
          .empty()) {
    return unexpected(rejected(ImportGuard::source_not_registered,
                               source_text + ": no manager registers this project — imports "
                                             "start from what the detection face sees"));
  }
  if (!is_file(request.source_path / "Packages" / "vpm-manifest.json") ||
      !is_file(request.source_path / "ProjectSettings" / "ProjectVersion.txt")) {
    return unexpected(rejected(ImportGuard::source_invalid,
                               "source is missing vpm-manifest.json or ProjectVersion.txt — not a "
                               "VPM project"));
  }
  const fs::path target = request.target_parent / core::path_from_utf8(request.target_project_name);
  const std::string target_text = path_text(target);
  if (core::link_status(target)) {
    return unexpected(rejected(ImportGuard::target_exists, target_text + ": target already exists"));
  }
  if (core::path_within_by_components(normalize_project_path(target), normalize_project_path(request.source_path))) {
    return unexpected(rejected(ImportGuard::target_inside_source,
                               target_text + ": target is inside the source project " + source_text));
  }
  std::vector<std::string> top_levels;
  auto measured = measure_copy_scope(request.source_path, &top_levels);
  if (!measured) {
    return unexpected(rejected(ImportGuard::source_invalid,
                               source_text + ": measuring the copy scope failed: " +
                                   measured.error().to_string()));
  }
  std::sort(top_levels.begin(), top_levels.end());
  const std::string parent_text = path_text(request.target_parent);
  auto free = free_space.available_bytes(request.target_parent);
  if (!free) {
    return unexpected(rejected(ImportGuard::insufficient_disk_space,
                               parent_text + ": querying free disk space failed"));
  }
  const std::uint64_t needed = *measured > UINT64_MAX - kImportHeadroomBytes
                                   ? UINT64_MAX
                                   : *measured + kImportHeadroomBytes;
  if (*free < needed) {
    return unexpected(rejected(ImportGuard::insufficient_disk_space,
                               parent_text + ": free space " + std::to_string(*free) +
                                   " bytes is below the measured copy size " +
                                   std::to_string(*measured) + " plus the safety headroom"));
  }
  ImportPlanV01 plan;
  plan.source_path = source_text;
  plan.target_path = target_text;
  plan.target_project_name = request.target_project_name;
  plan.estimated_bytes = *measured;
  plan.excluded_entries = sorted_excluded();
  plan.source_top_levels = std::move(top_levels);
  plan.plan_digest =
      compute_import_plan_digest(source_text, target_text, request.target_project_name, *measured);
  return plan;
}

Result<ImportReceiptV01, ImportRejected> execute_import_copy(const ImportCopyRequest& request,
                                                             const std::string& confirmed_digest,
                                                             const std::string& task_correlation,
                                                             const core::Clock& clock,
                                                             const platform::FreeSpace& free_space) {
  TELVO_TRY_VOID(validate_target_project_name(request.target_project_name));
  TELVO_TRY(ImportPlanV01 plan, plan_import_copy(request, free_space));
  if (plan.plan_digest != confirmed_digest) {
    return unexpected(rejected(ImportGuard::plan_drift,
                               "the source changed after the plan was confirmed — review and "
                               "re-plan instead of executing a stale confirmation"));
  }
  const auto associations = find_source_associations(
      request.source_path, request.vcc_settings_path, request.alcom_settings_path);
  const fs::path target = request.target_parent / core::path_from_utf8(request.target_project_name);
  const std::string target_text = plan.target_path;
  auto failed = [](std::string detail) {
    return unexpected(rejected(ImportGuard::execution_failed, std::move(detail)));
  };

  const LockHolder holder{"project-ops", "default",
                          static_cast<std::uint32_t>(platform::current_process_id()),
                          "import-copy-" + task_correlation, clock.now_timestamp()};
  auto lock = acquire_project_lock(target, holder);
  if (!lock) {
    return failed("acquiring the new project mutation lock failed: " + lock.error().to_string());
  }
  std::vector<std::string> copied_top_levels;
  auto copied = copy_project_tree(request.source_path, target, &copied_top_levels);
  (void)release_project_lock(std::move(lock).value());
  if (!copied) return failed(target_text + ": copying failed: " + copied.error().to_string());

  if (auto named = write_project_product_name(target / "ProjectSettings" / "ProjectSettings.asset",
                                              request.target_project_name);
      !named) {
    return failed(target_text + ": writing the copied project's own productName failed: " + named.error());
  }
  if (auto init = initialize_project_identity(
          {"proj-import-" + request.target_project_name, target});
      !init) {
    return failed(target_text + ": initializing the TELVO project store failed: " +
                  init.error().to_string());
  }
  const fs::path telvo = target / ".telvo";
  if (auto made = core::ensure_directories(telvo); !made) {
    return failed(path_text(telvo) + ": creating .telvo failed: " + made.error().to_string());
  }
  SourceLink link{plan.source_path, associations, clock.now_timestamp(), task_correlation};
  auto link_value = json::to_value(link);
  if (!link_value) return failed("serializing the source link failed: " + link_value.error().message);
  json::Object document;
  document.insert("sourceLink", std::move(link_value).value());
  if (auto written = write_whole_file(telvo / "source.json",
                                      json::to_pretty_string(json::Value(std::move(document))));
      !written) {
    return failed(path_text(telvo) + ": writing the source link failed: " +
                  written.error().to_string());
  }
  if (auto marked = mark_imported_project(target, clock.now_timestamp()); !marked) {
    return failed(target_text + ": writing the TELVO identity failed: " + marked.error().to_string());
  }
  const ProjectMarkers markers = read_project_markers(target);

  ImportReceiptV01 receipt;
  receipt.source_path = plan.source_path;
  receipt.target_path = target_text;
  receipt.target_project_name = request.target_project_name;
  receipt.copied_top_levels = std::move(copied_top_levels);
  receipt.excluded_entries = sorted_excluded();
  receipt.bytes_copied = *copied;
  receipt.source_link = std::move(link);
  receipt.re_inspection = {markers.unity_version, markers.unity_classification,
                           markers.manifest_present, markers.manifest_schema_ok};
  return receipt;
}

}  // namespace telvo::project_manager

// Import copies: a new Unity project made from an existing VPM project that a project manager
// (the Creator Companion or ALCOM) registers. plan_import_copy checks the source and target and
// measures the copy; its digest is shown to the user and sent back. execute_import_copy plans
// again, refuses when anything changed, copies under the new project's lock, and marks the copy
// with its product name, identity and a link back to its source. The source is only read.
//
// Library, Temp, Logs, obj, Builds and .telvo are left out at every depth. Symbolic links and
// special files (FIFOs, sockets, devices) are neither measured nor copied: a link could pull
// files from anywhere on the machine into the new project.
//
// Both calls run on the import task's thread; the only lock is the new project's, held during
// the copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "orchestrator/unity_version.hpp"
#include "project_manager/inspection_records.hpp"

namespace telvo::core {
class Clock;
}
namespace telvo::platform {
class FreeSpace;
}

namespace telvo::project_manager {

inline constexpr std::uint64_t kImportHeadroomBytes = 64u * 1024u * 1024u;

struct ImportCopyRequest {
  std::filesystem::path source_path;
  std::filesystem::path target_parent;
  std::string target_project_name;
  std::filesystem::path vcc_settings_path;
  std::filesystem::path alcom_settings_path;
};

enum class ImportGuard : std::uint8_t {
  target_exists,
  target_inside_source,
  source_not_registered,
  source_invalid,
  insufficient_disk_space,
  plan_drift,
  execution_failed,
};
TELVO_JSON_DECLARE_ENUM(ImportGuard);

struct ImportPlanV01 {
  std::string kind = "plan";
  std::string source_path;
  std::string target_path;
  std::string target_project_name;
  std::uint64_t estimated_bytes = 0;
  std::vector<std::string> excluded_entries;  // sorted by bytes
  std::vector<std::string> source_top_levels;  // sorted by bytes
  std::string plan_digest;
};
TELVO_JSON_DECLARE_RECORD(ImportPlanV01);

struct SourceLink {
  std::string source_path;
  std::vector<ProjectAssociation> source_associations;
  std::string imported_at;
  std::string task_correlation;
};
TELVO_JSON_DECLARE_RECORD(SourceLink);

struct CopiedProjectInspection {
  std::optional<std::string> unity_version;
  std::optional<orchestrator::UnityClassification> unity_classification;
  bool manifest_present = false;
  bool manifest_schema_ok = false;
};
TELVO_JSON_DECLARE_RECORD(CopiedProjectInspection);

struct ImportReceiptV01 {
  std::string kind = "receipt";
  std::string source_path;
  std::string target_path;
  std::string target_project_name;
  std::vector<std::string> copied_top_levels;  // in listing order
  std::vector<std::string> excluded_entries;
  std::uint64_t bytes_copied = 0;
  SourceLink source_link;
  CopiedProjectInspection re_inspection;
};
TELVO_JSON_DECLARE_RECORD(ImportReceiptV01);

struct ImportRejected {
  std::string kind = "rejected";
  ImportGuard guard = ImportGuard::execution_failed;
  std::string code;  // "telvo.project." + the guard's name
  std::string detail;
};
TELVO_JSON_DECLARE_RECORD(ImportRejected);

Result<ImportPlanV01, ImportRejected> plan_import_copy(const ImportCopyRequest& request,
                                                       const platform::FreeSpace& free_space);
Result<ImportReceiptV01, ImportRejected> execute_import_copy(const ImportCopyRequest& request,
                                                             const std::string& confirmed_digest,
                                                             const std::string& task_correlation,
                                                             const core::Clock& clock,
                                                             const platform::FreeSpace& free_space);

Result<void, ImportRejected> validate_target_project_name(const std::string& name);
std::vector<ProjectAssociation> find_source_associations(const std::filesystem::path& source,
                                                        const std::filesystem::path& vcc_settings,
                                                        const std::filesystem::path& alcom_settings);
// For comparisons only: canonical, or the nearest existing ancestor's canonical form with the
// missing components appended.
std::filesystem::path normalize_project_path(const std::filesystem::path& path);
// Total bytes of the files below `folder` that a copy would take; top-level names in `names`.
Result<std::uint64_t, core::IoError> measure_copy_scope(const std::filesystem::path& folder,
                                                        std::vector<std::string>* names);
// Bytes copied; top-level names copied in `names`, in listing order.
Result<std::uint64_t, core::IoError> copy_project_tree(const std::filesystem::path& source,
                                                       const std::filesystem::path& target,
                                                       std::vector<std::string>* names);
// FNV-1a 64 of the compact JSON {sourcePath, targetPath, targetProjectName, estimatedBytes,
// excludedEntries}, as 16 lower-case hex digits.
std::string compute_import_plan_digest(const std::string& source_path,
                                       const std::string& target_path,
                                       const std::string& target_project_name,
                                       std::uint64_t estimated_bytes);

}  // namespace telvo::project_manager

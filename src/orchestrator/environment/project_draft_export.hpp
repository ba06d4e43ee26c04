// What a Unity project folder says about a recipe draft started from it: its declared VPM
// packages (Packages/vpm-manifest.json), its editor version (ProjectSettings/ProjectVersion.txt),
// whether it carries this system's identity file (.telvo/project.json), a new draft id and the
// export time, and the draft parts a project cannot supply. Reading never changes the project
// and never fails: a missing or unreadable file only leaves its part empty.
//
// Any thread: the only shared state is the process-wide draft counter, taken atomically.
#pragma once

#include <memory>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "orchestrator/project_draft_records.hpp"

namespace telvo::orchestrator {

class ProjectDraftExporter {
 public:
  virtual ~ProjectDraftExporter() = default;
  virtual bool is_available() const = 0;
  // The caller has checked that the folder is a known project.
  virtual Result<ProjectDraftDocumentV01, core::AppErrorV1> export_project_draft(std::string_view project_path) = 0;
};

class UnityProjectDraftExporter final : public ProjectDraftExporter {
 public:
  explicit UnityProjectDraftExporter(std::shared_ptr<const core::Clock> clock) : clock_(std::move(clock)) {}
  bool is_available() const override { return true; }
  Result<ProjectDraftDocumentV01, core::AppErrorV1> export_project_draft(std::string_view project_path) override;

 private:
  std::shared_ptr<const core::Clock> clock_;
};

// The last component of the path ('/' and '\' both separate; trailing ones are passed over);
// none for a root, a drive ("C:") or "..".
std::optional<std::string> project_folder_name(std::string_view project_path);

}  // namespace telvo::orchestrator

// "recipe.exportProjectDraft": what a registered Unity project says about a recipe draft started
// from it, answered at once as the project draft document tagged "telvo.recipe-export/v0.1".
// Served by the recipe_export rule (provider_host/routing/serving_rules.hpp): the job pipeline
// (the job stores and a project root) is checked before the parameters, the project service after
// them; the project must be one of the registered projects, path byte for byte. Nothing is stored.
//
// Runs on the frame loop's thread.
#include <memory>
#include <string>

#include "core/json_record.hpp"
#include "orchestrator/environment/project_draft_export.hpp"
#include "project_manager/registered_projects.hpp"
#include "provider_host/families/shared/package_params.hpp"
#include "provider_host/families/shared/project_draft_export.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

namespace {

RouteError export_error(std::string code, std::string key, std::string category = "validation") {
  return RouteError{std::move(code), "errors.recipeExport." + std::move(key), std::move(category)};
}

RouteError export_unavailable() {
  return export_error("telvo.recipe_export.unavailable", "unavailable", "unavailable");
}

class RecipeExportFamily final : public RouteModule {
 public:
  explicit RecipeExportFamily(const RouteFacilities& f)
      : exporter_(project_draft_exporter_of(f)), project_(f.part<ProjectService>()),
        serving_(serves(f, Serving::recipe_export)) {}

  void bind(RouteBinder& bind) override {
    bind.route_method("recipe.exportProjectDraft");
    bind.gate(this, &RecipeExportFamily::available, export_unavailable());
    bind.invalid_params(export_error("telvo.recipe_export.invalid_params", "invalidParams"));
    bind.method("recipe.exportProjectDraft", this, &RecipeExportFamily::export_draft);
  }

 private:
  // The job pipeline, which the exporter comes with.
  bool available() const { return exporter_ != nullptr; }

  RouteAnswer export_draft(const RouteCall& call, ProjectPathParams params) const {
    const std::string& path = params.project_path;
    if (!serving_ || !project_->clock) return call.refuse(export_unavailable());
    const auto snapshot = project_manager::inspect_registered_projects(
        project_->vcc_settings_candidates, project_->alcom_settings_candidates, *project_->clock);
    bool registered = false;
    for (const auto& project : snapshot.projects) registered = registered || project.path == path;
    if (!registered) {
      return call.refuse(
          RouteError{std::string(codes::project::kProjectNotFound), "errors.project.projectNotFound", "validation"});
    }
    if (!exporter_->is_available()) return call.refuse(export_unavailable());
    auto document = exporter_->export_project_draft(path);
    if (!document.has_value()) {
      // The exporter's code, key and category; its params are not answered.
      const core::AppErrorV1& e = document.error();
      return call.refuse(
          RouteError{e.code, e.message_key, core::cant_fail(json::to_value(e.category), "a closed set").as_string()});
    }
    json::Value result = core::cant_fail(json::to_value(*document), "plain record");
    result.as_object().insert("schemaVersion", json::Value("telvo.recipe-export/v0.1"));
    json::Object out;
    out.insert("schemaVersion", json::Value("0.1"));
    out.insert("operation", json::Value("recipe.exportProjectDraft"));
    out.insert("result", std::move(result));
    return json::Value(std::move(out));
  }

  std::shared_ptr<orchestrator::ProjectDraftExporter> exporter_;
  std::shared_ptr<ProjectService> project_;
  bool serving_;
};

}  // namespace

RouteModulePtr make_recipe_export_family(const RouteFacilities& facilities) {
  return std::make_unique<RecipeExportFamily>(facilities);
}

}  // namespace telvo::provider_host

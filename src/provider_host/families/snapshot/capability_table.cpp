// Long because it holds the table of 78 operation ids and the rules that decide each one.
#include "provider_host/families/snapshot/capability_table.hpp"

#include <array>
#include <cstdint>

#include "acquisition/booth_pages/dependency_queries.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "provider_host/families/shared/project_draft_export.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/families/snapshot/capability_entries.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

namespace {

// What an entry asks of a service beside its rule's needs, asked only of a present service.
enum class Question : std::uint8_t {
  none,
  project_draft,       // the draft exporter is available
  dependency_queries,  // the dependency queries are available
  package_listing,
  package_removal,
  package_install,
  package_registration,
  repository_edits,
  project_creation,
  repository_catalog,
  templates,
  repository_lifecycle,
};

struct Row {
  std::string_view id;
  Serving serving;  // the rule of the routes that serve the operation (routing/serving_rules.hpp)
  Question question = Question::none;
  bool deployment_side = false;  // carries the reason record while unavailable
};

// The table in its fixed order; the terms rows close it.
constexpr std::array<Row, 74> kRows = {{
    {"task.list", Serving::always},
    {"environment.getSnapshot", Serving::always},
    {"environment.checkNetwork", Serving::environment},
    {"environment.testWebsites", Serving::environment},
    {"environment.observeGameWindow", Serving::always},
    {"environment.inspectManagerApps", Serving::environment},
    {"environment.observePlay", Serving::environment},
    {"tools.observeConnection", Serving::environment},
    {"tools.actConnection", Serving::environment},
    {"tools.observeInstaller", Serving::environment},
    {"tools.actInstaller", Serving::environment},
    {"environment.startPlay", Serving::environment},
    {"environment.stopPlay", Serving::environment},
    {"environment.planDeployment", Serving::environment, Question::none, true},
    {"environment.executeDeployment", Serving::environment, Question::none, true},
    {"environment.verifyEditor", Serving::always},
    {"demo.task", Serving::always},
    {"overlay.snapshot", Serving::overlay},
    {"inspection.queries", Serving::inspection},
    {"inspection.requestRun", Serving::inspection_run},
    {"production.useCase", Serving::production},
    {"production.recipes", Serving::recipe},
    {"recipe.exportProjectDraft", Serving::recipe_export, Question::project_draft},
    {"dependencies.queries", Serving::dependencies, Question::dependency_queries},
    {"catalog.ingestLibraryPage", Serving::catalog},
    {"catalog.ingestOrdersPage", Serving::catalog},
    {"catalog.beginLibrarySync", Serving::catalog},
    {"catalog.finishLibrarySync", Serving::catalog},
    {"catalog.librarySyncStatus", Serving::catalog},
    {"library.beginDownload", Serving::library_transfers},
    {"library.observeDownload", Serving::library_transfers},
    {"library.downloadStatus", Serving::library},
    {"library.list", Serving::library},
    {"catalog.searchProducts", Serving::catalog},
    {"catalog.enrichmentQueue", Serving::catalog},
    {"catalog.beginEnrichment", Serving::catalog},
    {"catalog.observeProduct", Serving::catalog},
    {"library.importFolders", Serving::library},
    {"library.entryMetadata", Serving::library},
    {"library.updateEntryMetadata", Serving::library},
    {"library.removeLocalEntries", Serving::library},
    {"library.removalPreview", Serving::library},
    {"library.removeFiles", Serving::library},
    {"library.removalStatus", Serving::library},
    {"library.pendingRemovals", Serving::library},
    {"library.resolveRemoval", Serving::library},
    {"recipeDraft.selectionStatus", Serving::recipe_draft},
    {"recipeDraft.materialsForLine", Serving::recipe_draft},
    {"recipeDraft.legacyCensus", Serving::recipe_draft_legacy},
    {"recipeDraft.migrateLegacy", Serving::recipe_draft_legacy},
    {"library.productFiles", Serving::library},
    {"recipeDraft.list", Serving::recipe_draft},
    {"recipeDraft.get", Serving::recipe_draft},
    {"recipeDraft.save", Serving::recipe_draft},
    {"recipeDraft.addSelection", Serving::recipe_draft},
    {"project.import-copy", Serving::project},
    {"project.setNote", Serving::project},
    {"packages.query", Serving::packages},
    {"packages.listRepos", Serving::packages, Question::package_listing},
    {"packages.packageCatalog", Serving::packages, Question::package_listing},
    {"packages.removeOps", Serving::packages, Question::package_removal},
    {"packages.installOps", Serving::packages, Question::package_install},
    {"packages.registerOps", Serving::packages, Question::package_registration},
    {"packages.repoOps", Serving::packages, Question::repository_edits},
    {"packages.createOps", Serving::packages, Question::project_creation},
    {"packages.repoCatalogOps", Serving::packages, Question::repository_catalog},
    {"packages.templatesOps", Serving::packages, Question::templates},
    {"packages.repoLifecycleOps", Serving::packages, Question::repository_lifecycle},
    {"environment.listPlaySetups", Serving::always},
    {"environment.getScenarioSop", Serving::always},
    {"environment.checkScenarioEnvironment", Serving::environment, Question::none, true},
    {"library.importPaths", Serving::library},
    {"library.removeCards", Serving::library},
    {"kelm.production", Serving::kelm_production},
}};

// The package backend's answers, asked once per build and only of a present backend.
struct BackendAnswers {
  bool present = false;
  project_manager::BackendCapabilities caps;
  bool listing = false, registration = false, edits = false, catalog = false, lifecycle = false, templates = false;
};

BackendAnswers ask_backend(const project_manager::PackageBackend* backend) {
  BackendAnswers out;
  if (backend == nullptr) return out;
  out.present = true;
  out.caps = backend->backend_capabilities();
  out.listing = backend->supports_repo_listing();
  out.registration = backend->supports_local_packages();
  const auto edits = backend->repo_write_capabilities();
  out.edits = edits.add_remote || edits.add_local || edits.remove;
  out.catalog = backend->supports_repo_catalog();
  const auto lifecycle = backend->repo_lifecycle_capabilities();
  out.lifecycle = lifecycle.enable || lifecycle.disable || lifecycle.refresh;
  out.templates = backend->supports_templates();
  return out;
}

bool answers_yes(Question question, const CapabilityServices& s, const BackendAnswers& b) {
  switch (question) {
    case Question::none: return true;
    case Question::project_draft: return s.project_draft_available && s.project_draft_available();
    case Question::dependency_queries: return s.dependency_queries != nullptr && s.dependency_queries->is_available();
    case Question::package_listing: return b.present && b.listing;
    case Question::package_removal: return b.present && b.caps.remove;
    case Question::package_install: return b.present && b.caps.install;
    case Question::package_registration: return b.present && b.registration;
    case Question::repository_edits: return b.present && b.edits;
    case Question::project_creation: return b.present && b.caps.create;
    case Question::repository_catalog: return b.present && b.catalog;
    case Question::templates: return b.present && b.templates;
    case Question::repository_lifecycle: return b.present && b.lifecycle;
  }
  return false;
}

// The rule's needs first: a question is asked only when they are met.
bool holds(const Row& row, const CapabilityServices& s, const BackendAnswers& b) {
  return s.met.covers(needs_of(row.serving)) && answers_yes(row.question, s, b);
}

}  // namespace

CapabilityServices capability_services_of(const RouteFacilities& f) {
  CapabilityServices s;
  s.met = needs_met(f);
  if (const auto warehouse = f.part<WarehouseFacilities>()) s.dependency_queries = warehouse->dependencies.get();
  s.package_backend = f.part<PackageBackend>().get();
  if (auto exporter = project_draft_exporter_of(f)) {
    s.project_draft_available = [exporter] { return exporter->is_available(); };
  }
  return s;
}

json::Value deployment_capability_entry(bool environment_tools_served, std::string_view operation_id) {
  if (environment_tools_served) return build_capability_entry(operation_id, true);
  json::Value response = error_response("capability", "corr-capability-deployment", "telvo.deployment.unavailable",
                                        "errors.deployment.failed", "unavailable");
  json::Value entry = build_capability_entry(operation_id, false);
  entry.as_object().insert("reason", *response.get("error"));
  return entry;
}

json::Value build_capability_table(const CapabilityServices& services) {
  const BackendAnswers backend =
      ask_backend(services.met.covers(needs_of(Serving::packages)) ? services.package_backend : nullptr);
  json::Array table;
  table.reserve(kRows.size() + 4);
  for (const Row& row : kRows) {
    const bool available = holds(row, services, backend);
    table.push_back(row.deployment_side ? deployment_capability_entry(available, row.id)
                                        : build_capability_entry(row.id, available));
  }
  for (json::Value& entry : build_terms_capability_entries(services.met.covers(needs_of(Serving::terms)))) {
    table.push_back(std::move(entry));
  }
  return json::Value(std::move(table));
}

}  // namespace telvo::provider_host

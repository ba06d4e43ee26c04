#include "provider_host/families/snapshot/capability_table.hpp"

#include <array>
#include <cstdint>

#include "acquisition/booth_pages/dependency_queries.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/project_draft_export.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/families/snapshot/capability_entries.hpp"
#include "provider_host/host/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

// The services of two parts that the table only looks for.
class DownloadIntentRegistry;
class KelmProductionRoutes;

namespace {

// Which availability rule an entry follows.
enum class Rule : std::uint8_t {
  always,
  environment,
  deployment_side,
  job_store,
  inspection_run,
  production,
  project_draft,
  dependency_queries,
  acquisition,
  downloads,
  legacy_drafts,
  project,
  package_backend,
  package_listing,
  package_removal,
  package_install,
  package_registration,
  repository_edits,
  project_creation,
  repository_catalog,
  templates,
  repository_lifecycle,
  kelm_production,
  terms,  // rows 75 to 78, made together by build_terms_capability_entries
};

struct Row {
  std::string_view id;
  Rule rule;
};

// The table in its fixed order; the terms rows close it.
constexpr std::array<Row, 74> kRows = {{
    {"task.list", Rule::always},
    {"environment.getSnapshot", Rule::always},
    {"environment.checkNetwork", Rule::environment},
    {"environment.testWebsites", Rule::environment},
    {"environment.observeGameWindow", Rule::always},
    {"environment.inspectManagerApps", Rule::environment},
    {"environment.observePlay", Rule::environment},
    {"tools.observeConnection", Rule::environment},
    {"tools.actConnection", Rule::environment},
    {"tools.observeInstaller", Rule::environment},
    {"tools.actInstaller", Rule::environment},
    {"environment.startPlay", Rule::environment},
    {"environment.stopPlay", Rule::environment},
    {"environment.planDeployment", Rule::deployment_side},
    {"environment.executeDeployment", Rule::deployment_side},
    {"environment.verifyEditor", Rule::always},
    {"demo.task", Rule::always},
    {"overlay.snapshot", Rule::job_store},
    {"inspection.queries", Rule::job_store},
    {"inspection.requestRun", Rule::inspection_run},
    {"production.useCase", Rule::production},
    {"production.recipes", Rule::job_store},
    {"recipe.exportProjectDraft", Rule::project_draft},
    {"dependencies.queries", Rule::dependency_queries},
    {"catalog.ingestLibraryPage", Rule::acquisition},
    {"catalog.ingestOrdersPage", Rule::acquisition},
    {"catalog.beginLibrarySync", Rule::acquisition},
    {"catalog.finishLibrarySync", Rule::acquisition},
    {"catalog.librarySyncStatus", Rule::acquisition},
    {"library.beginDownload", Rule::downloads},
    {"library.observeDownload", Rule::downloads},
    {"library.downloadStatus", Rule::acquisition},
    {"library.list", Rule::acquisition},
    {"catalog.searchProducts", Rule::acquisition},
    {"catalog.enrichmentQueue", Rule::acquisition},
    {"catalog.beginEnrichment", Rule::acquisition},
    {"catalog.observeProduct", Rule::acquisition},
    {"library.importFolders", Rule::acquisition},
    {"library.entryMetadata", Rule::acquisition},
    {"library.updateEntryMetadata", Rule::acquisition},
    {"library.removeLocalEntries", Rule::acquisition},
    {"library.removalPreview", Rule::acquisition},
    {"library.removeFiles", Rule::acquisition},
    {"library.removalStatus", Rule::acquisition},
    {"library.pendingRemovals", Rule::acquisition},
    {"library.resolveRemoval", Rule::acquisition},
    {"recipeDraft.selectionStatus", Rule::acquisition},
    {"recipeDraft.materialsForLine", Rule::acquisition},
    {"recipeDraft.legacyCensus", Rule::legacy_drafts},
    {"recipeDraft.migrateLegacy", Rule::legacy_drafts},
    {"library.productFiles", Rule::acquisition},
    {"recipeDraft.list", Rule::acquisition},
    {"recipeDraft.get", Rule::acquisition},
    {"recipeDraft.save", Rule::acquisition},
    {"recipeDraft.addSelection", Rule::acquisition},
    {"project.import-copy", Rule::project},
    {"project.setNote", Rule::project},
    {"packages.query", Rule::package_backend},
    {"packages.listRepos", Rule::package_listing},
    {"packages.packageCatalog", Rule::package_listing},
    {"packages.removeOps", Rule::package_removal},
    {"packages.installOps", Rule::package_install},
    {"packages.registerOps", Rule::package_registration},
    {"packages.repoOps", Rule::repository_edits},
    {"packages.createOps", Rule::project_creation},
    {"packages.repoCatalogOps", Rule::repository_catalog},
    {"packages.templatesOps", Rule::templates},
    {"packages.repoLifecycleOps", Rule::repository_lifecycle},
    {"environment.listPlaySetups", Rule::always},
    {"environment.getScenarioSop", Rule::always},
    {"environment.checkScenarioEnvironment", Rule::deployment_side},
    {"library.importPaths", Rule::acquisition},
    {"library.removeCards", Rule::acquisition},
    {"kelm.production", Rule::kelm_production},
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

bool holds(Rule rule, const CapabilityServices& s, const BackendAnswers& b) {
  switch (rule) {
    case Rule::always: return true;
    case Rule::environment:
    case Rule::deployment_side: return s.environment_tools;
    case Rule::job_store: return s.job_store;
    case Rule::inspection_run: return s.job_store && s.job_runs;
    case Rule::production: return s.production;
    case Rule::project_draft: return s.job_store && s.project_draft_available && s.project_draft_available();
    case Rule::dependency_queries:
      return s.acquisition && s.dependency_queries != nullptr && s.dependency_queries->is_available();
    case Rule::acquisition:
    case Rule::terms: return s.acquisition;
    case Rule::downloads: return s.acquisition && s.download_intents;
    case Rule::legacy_drafts: return s.acquisition && s.job_store;
    case Rule::project: return s.project;
    case Rule::package_backend: return b.present;
    case Rule::package_listing: return b.present && b.listing;
    case Rule::package_removal: return b.present && b.caps.remove;
    case Rule::package_install: return b.present && b.caps.install;
    case Rule::package_registration: return b.present && b.registration;
    case Rule::repository_edits: return b.present && b.edits;
    case Rule::project_creation: return b.present && b.caps.create;
    case Rule::repository_catalog: return b.present && b.catalog;
    case Rule::templates: return b.present && b.templates;
    case Rule::repository_lifecycle: return b.present && b.lifecycle;
    case Rule::kelm_production: return s.kelm_production;
  }
  return false;
}

}  // namespace

CapabilityServices capability_services_of(const RouteFacilities& f) {
  CapabilityServices s;
  const auto warehouse = f.part<WarehouseFacilities>();
  const auto runs = f.part<JobRunContext>();
  s.kelm_production = f.part<KelmProductionRoutes>() != nullptr;
  s.production = runs && runs->execution_configured;
  s.download_intents = f.part<DownloadIntentRegistry>() != nullptr;
  s.acquisition = warehouse != nullptr;
  s.dependency_queries = warehouse ? warehouse->dependencies.get() : nullptr;
  // The routes' own gating: "inspection.requestRun" is available exactly when its route runs.
  s.job_store = job_stores_available(f);
  s.job_runs = job_runs_available(f);
  s.project = f.part<ProjectService>() != nullptr;
  s.environment_tools = f.runtimes.environment_tools != nullptr;
  s.package_backend = f.part<PackageBackend>().get();
  if (auto exporter = project_draft_exporter_of(f)) {
    s.project_draft_available = [exporter] { return exporter->is_available(); };
  }
  return s;
}

json::Value deployment_capability_entry(bool environment_tools_present, std::string_view operation_id) {
  if (environment_tools_present) return build_capability_entry(operation_id, true);
  json::Value response = error_response("capability", "corr-capability-deployment", "telvo.deployment.unavailable",
                                        "errors.deployment.failed", "unavailable");
  json::Value entry = build_capability_entry(operation_id, false);
  entry.as_object().insert("reason", *response.get("error"));
  return entry;
}

json::Value build_capability_table(const CapabilityServices& services) {
  const BackendAnswers backend = ask_backend(services.package_backend);
  json::Array table;
  table.reserve(kRows.size() + 4);
  for (const Row& row : kRows) {
    if (row.rule == Rule::deployment_side) {
      table.push_back(deployment_capability_entry(services.environment_tools, row.id));
    } else {
      table.push_back(build_capability_entry(row.id, holds(row.rule, services, backend)));
    }
  }
  for (json::Value& entry : build_terms_capability_entries(holds(Rule::terms, services, backend))) {
    table.push_back(std::move(entry));
  }
  return json::Value(std::move(table));
}

}  // namespace telvo::provider_host
